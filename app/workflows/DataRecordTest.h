#pragma once

// The test of a data backup file's records that a restore runs before it writes, and a backup runs on
// the file it is about to save: only the records the restore writes are tested, and only they can refuse
// it; the faulty records it leaves out are named.

#include "SelectedParts.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

namespace torvi {

class TMemoryStream;
class TTagVarList;
class TTorviVar;
class TTorviVarList;
struct TDataFileFault;

// What a restore makes of one tag of a data file.
enum class TRecordUse : std::uint8_t {
    Written,    // its variable gets the tag's value
    Ignored,    // left out by its ignore flag
    NotChosen,  // its variable's class is not chosen
    NoVariable, // the allocation list has no variable of its name (left over, or its name names none)
};

// The use of each tag (by position) in a restore of Classes into a controller whose allocation list is
// AlcVars, matched as BuildWriteVarList matches them: the first variable of the tag's key not matched by an
// earlier tag answers it; an ignored tag leaves its variable out; the variable's class (EE before
// retentive before other) decides. Written holds the variable of each written tag (null for the others).
// Without AlcVars (the list a program file brings once it is written), each tag is taken for a variable of
// the class its own record names.
struct TRecordUses {
    std::vector<TRecordUse> Use;
    std::vector<const TTorviVar*> Written;
};
TRecordUses RecordUses(const TTagVarList& Tags, const TTorviVarList* AlcVars, const TDataClasses& Classes);

// The variables of the allocation list "alc.zip" that a program image carries in its file system, arrays as
// their elements, as the controller gives them once the image is written at code address HeaderAddress;
// null when the image holds no such list that can be read (an empty list for one without variables).
std::unique_ptr<TTorviVarList> AlcVarsOfProgram(const TMemoryStream& Image, std::uint32_t HeaderAddress,
                                                std::int32_t NAD);

// What the test of a data file's records found: why the data part is refused (empty when every record
// to be written can be written as it is: a name, a value text, a value that converts to its variable's
// type), and a line for each faulty record left out, in record order (at most MaxLeftOutLines, then one
// line that counts the others).
struct TDataRecordTest {
    QString Refusal;
    QStringList LeftOut;

    bool Refused() const { return !Refusal.isEmpty(); }
};
inline constexpr int MaxLeftOutLines = 10;
// Tags and Faults as TTagVarList::LoadFromXMLBytes gives them for a file read whole.
TDataRecordTest TestDataRecords(const TTagVarList& Tags, const std::vector<TDataFileFault>& Faults,
                                const TTorviVarList* AlcVars, const TDataClasses& Classes);

// "Data file: ..." texts of a fault and of a value that does not convert.
QString DataFaultText(const TDataFileFault& Fault);
QString ValueFaultText(const QString& Variable, const std::string& Text);

} // namespace torvi
