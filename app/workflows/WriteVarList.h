#pragma once

// The variables of a data backup file that a restore writes and a verify compares: the file's tags
// matched against the controller's allocation list by full name (an array element by its name and index),
// sorted by storage class, with the names of what was taken, what the controller lacks and what the file
// lacks kept in the row's name lists.

#include "SelectedParts.h"
#include "uTorviVars.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include <QStringList>

namespace torvi {

class TTagVar;
class TTagVarList;
class TTorviVar;
class TTorviVarList;

// The types whose values the link writes; the others it leaves alone.
bool IsWritten(TTorviVarTyp Typ);

// The full name by which a tag finds its variable (and a record of another data file): the name, for an
// array element followed by "[index]".
std::string TagKey(const TTagVar& Tag);

// A row's nine name lists, list n at index n - 1: 1 EE, 4 retentive, 7 other variables taken; 8 missing
// (keys of tags without a variable on the controller); 9 new (variables on the controller without a tag).
// Lists 2, 3, 5 and 6 are only emptied.
using TNameLists = std::array<QStringList, 9>;
inline constexpr int EENameList = 1;
inline constexpr int RetentiveNameList = 4;
inline constexpr int OtherNameList = 7;
inline constexpr int MissingNameList = 8;
inline constexpr int NewNameList = 9;

// The first variable taken for writing whose tag's value text does not convert to the variable's type, so
// that the write would put 0 in its place: its full name and the text.
struct TValueFault {
    std::string Name;
    std::string Text;

    bool Found() const { return !Name.empty(); }
};

// Empties the nine lists, then takes the tags in file order. A tag's key is its name, for an array
// element followed by "[", its index and "]"; the first variable of AlcVars with that full name answers
// it. A key without a variable goes to the missing list. A variable whose tag has its ignore flag set is
// taken out of AlcVars and freed. Any other variable is classed permanent (EE) before retentive before
// other: when that class is chosen, the variable gets the tag's value text for the controller (its write
// request set), moves into the result and its full name goes to the class's list; when it is not, it is
// taken out of AlcVars and freed. The variables left in AlcVars had no tag: their full names go to the
// new list, and they stay in AlcVars. The result owns its variables, in tag order; nullptr when it would
// be empty. AlcVars owns its variables. Fault, when given, receives the first variable taken that the
// link writes (bit, word, int, long or real) and whose value text does not convert.
std::unique_ptr<TTorviVarList> BuildWriteVarList(const TTagVarList& Tags, TTorviVarList& AlcVars,
                                                 const TDataClasses& Classes, TNameLists& NameLists,
                                                 TValueFault* Fault = nullptr);

// The value of a variable as text, by the rule the data backup file is written with, so that a value
// read back from a controller compares equal, character by character, with the text its backup holds.
std::string DataValueText(const TTorviVar& Var);
// DataValueText(Var) == Text, without making the text for the whole numbers that most values are.
bool DataValueTextEquals(const TTorviVar& Var, std::string_view Text);

} // namespace torvi
