#pragma once

// The backup files of a controller in the current working directory and their older generations, the
// tests that the files of a row are complete and valid, and the descriptions shown in the hint of the
// row's backup-status cell.
//
// Files of the controller NAD: "<NAD> kernel.bin" and "<NAD> program.bin" (raw images as read) and
// "<NAD> data.xml" (the data backup file). Each keeps up to five older generations beside it, named with
// the suffixes ".001" (the previous backup) to ".005" (the oldest).

#include <QString>

namespace torvi {

class TMemoryStream;
class TTagVarList;
class WorkflowContext;
struct TNodeData;

// Older generations kept of each backup file.
inline constexpr int BackupGenerations = 5;

// Separators of the backup-status hint: between the file checks (32 hyphens) and in the description of
// the three files (26 hyphens).
inline const QString BackupCheckSeparator = QStringLiteral("--------------------------------");
inline const QString BackupHintSeparator = QStringLiteral("--------------------------");
// Description of a current file that does not exist.
inline const QString FileMissingText = QStringLiteral("  File missing");

QString KernelBackupFileName(int NAD);
QString ProgramBackupFileName(int NAD);
QString DataBackupFileName(int NAD);
// FileName with the suffix of generation 1 .. 5 (".001" .. ".005").
QString GenerationFileName(const QString& FileName, int Generation);

// Moves FileName and its older generations one generation down: the oldest (".005") is deleted, every
// other generation takes the next number and FileName becomes ".001". A move whose source is missing, or
// whose target name exists, does not happen. False when FileName exists and could not be moved: a new
// backup written under its name would then replace the previous backup.
bool RotateBackupFile(const QString& FileName);
// RotateBackupFile for the kernel, program and data file of NAD in turn, each only when the one before
// succeeded; true when all three did.
bool RotateBackupFiles(int NAD);

// Which parts the file checks cover.
struct TBackupParts {
    bool Kernel = true;
    bool Program = true;
    bool Data = true;

    // The parts selected in the main window (data: any of its three kinds).
    static TBackupParts SelectedIn(const WorkflowContext& Context);
};

// Tests the row's files of the chosen parts (all three when Force), in the order kernel, program, data,
// until one fails, and appends the description of each good one to the backup-status hint. A failure
// sets the backup status to the code of what was wrong. DataTags, when given, receives the tags read by
// the data file's test.
bool CheckBackupFiles(TNodeData& Row, const TBackupParts& Parts, bool Force, TTagVarList* DataTags = nullptr);
// The kernel file exists (-10) and holds a valid kernel header (-22); -21 when it cannot be read.
bool CheckKernelFile(TNodeData& Row);
// The program file exists (-11) and begins with an acceptable code header (-24); -23 when it cannot be read.
bool CheckProgramFile(TNodeData& Row);
// The data file exists (-12) and holds at least one variable (-25); -20 when it cannot be read. Tags (a
// list that owns its tags), when given, receives the file's tags.
bool CheckDataFile(TNodeData& Row, TTagVarList* Tags = nullptr);

// Descriptions of a backup file: its modification time (when FileName is given), then what its content
// says. The kernel text and the program text are those of the controller-status hint.
QString KernelFileInfo(const TMemoryStream& Stream, const QString& FileName);
QString ProgramFileInfo(const TMemoryStream& Stream, const QString& FileName);
QString DataFileInfo(const QString& FileName);

// Sets the backup-status hint anew from the three current files of the row; a missing file is described
// as "  File missing" and sets the backup status to 2, replacing any status set before.
void BuildBackupHint(TNodeData& Row);

} // namespace torvi
