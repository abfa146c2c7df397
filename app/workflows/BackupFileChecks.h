#pragma once

// The checks of a row's backup files: each file of the parts chosen is loaded through the backup store and
// tested, and what was found reaches the row through the tree model: a file that passed its test is
// described in the hint of the row's backup-status cell, one that failed gives that cell its code. The
// descriptions of the three files make the cell's hint when a workflow ends a row.

#include "BackupFiles.h"
#include "SelectedParts.h"

#include <QString>

namespace torvi {

class ControllerTreeModel;
class TMemoryStream;
class TTagVarList;
struct TBackupDescription;
struct TImageTest;
struct TNodeData;

// Separator of the backup-status hint in the description of the three files (26 hyphens).
inline const QString BackupHintSeparator = QStringLiteral("--------------------------");
// Description of a current file that does not exist.
inline const QString FileMissingText = QStringLiteral("  File missing");

// The backup status of a file that did not load: missing -10, -11, -12; not a regular file or unreadable
// -21, -23, -20 (reading the kernel, program, data file failed); too large -22, -24, -25 (invalid file).
int LoadFailureCode(TBackupPart Part, TFileLoad Outcome);
// Loads the row's file of Part; when it does not load, the row's backup status takes its code.
bool LoadBackupFile(ControllerTreeModel& Tree, TNodeData& Row, TBackupPart Part, TMemoryStream& Content);

// What the test of a data file makes of a whole file without variables (the file a controller whose
// program has no global variables backs up): the backup reports it with -25 (invalid data file or no
// data); a restore accepts it and finds nothing to write.
enum class TNoData { Reported, Accepted };

// Tests the row's files of the chosen parts (all three when Force; the data file when any class of
// variables is chosen), in the order kernel, program, data, until one fails, and appends the description of
// each good one to the backup-status hint. A failure sets the backup status to the code of what was wrong.
// DataTags, when given, receives the tags read by the data file's test.
bool CheckBackupFiles(ControllerTreeModel& Tree, TNodeData& Row, const TSelectedParts& Parts, bool Force,
                      TTagVarList* DataTags = nullptr, TNoData NoData = TNoData::Reported);
// The kernel file exists (-10) and holds a valid kernel header (-22); -21 when it cannot be read.
bool CheckKernelFile(ControllerTreeModel& Tree, TNodeData& Row);
// The program file exists (-11) and begins with an acceptable code header (-24); -23 when it cannot be read.
bool CheckProgramFile(ControllerTreeModel& Tree, TNodeData& Row);
// The data file exists (-12), is read whole and holds at least one variable unless NoData accepts none
// (-25, also for a file that does not load: unreadable, no regular file or too large); -20 when reading
// it fails otherwise. Tags (a list that owns its tags), when given, receives the file's tags.
bool CheckDataFile(ControllerTreeModel& Tree, TNodeData& Row, TTagVarList* Tags = nullptr,
                   TNoData NoData = TNoData::Reported);

// What the tests of a kernel or program image (the tests a restore makes before it writes the image)
// found wrong, as a line of a row's hint.
QString KernelFaultText(const TImageTest& Test);
QString ProgramFaultText(const TImageTest& Test);

// Descriptions of a backup file: its modification time (when FileName is given), then what its content
// says. The kernel text and the program text are those of the controller-status hint.
QString KernelFileInfo(const TMemoryStream& Stream, const QString& FileName);
QString ProgramFileInfo(const TMemoryStream& Stream, const QString& FileName);
QString DataFileInfo(const QString& FileName);

// The three current files of controller NAD described: a missing file as "  File missing", giving the
// backup status 2; a file that is there but cannot be described (it does not load, or describing it
// fails) by the text of its code, which it gives as the status (Described false).
TBackupDescription DescribeBackupFiles(int NAD);
// Sets the backup-status hint anew from the three current files of the row (DescribeBackupFiles), and
// the backup status they give in place of any status set before; false when a file could not be
// described.
bool BuildBackupHint(ControllerTreeModel& Tree, TNodeData& Row);

} // namespace torvi
