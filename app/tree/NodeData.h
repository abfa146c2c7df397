#pragma once

// The record of one row of the controller tree and the rules that turn its status codes into pictures
// and hint texts.
//
// The codes themselves, their pictures and the status light are named in StatusCodes.h.

#include "StatusCodes.h"
#include "uABus.h"
#include "uTorvi.h"

#include <array>
#include <cstdint>
#include <memory>

#include <QString>
#include <QStringList>

namespace torvi {

struct TNodeData {
    // The controller; every row has one.
    std::unique_ptr<TTorvi> Torvi;
    // Names of the variables the last restore or verify of the row took, lists 1 to 9 (NameList(n)):
    // 1 EE, 4 retentive, 7 other, 8 missing from the controller, 9 new on the controller; 2, 3, 5 and 6
    // are only emptied.
    std::array<QStringList, 9> NameLists;
    // Picture indexes drawn in columns 3, 4 and 5.
    std::int32_t TorviImage = 0;
    std::int32_t CompareImage = 0;
    std::int32_t BackupImage = 0;
    std::int32_t TorviStatus = 0;
    std::int32_t BackupStatus = 0;
    std::int32_t CompareStatus = 0;
    // Hints of columns 3, 4 and 5, lines separated by CR LF.
    QString TorviHint;
    QString CompareHint;
    QString BackupHint;
    // Why the controller column's error happened, where there is more to say than its text (which addresses
    // answered to the NAD): a line under the error's text.
    QString TorviReason;
    // Why the backup column's error happened, when the system said (the file concerned and its reason):
    // a line under the error's text.
    QString BackupReason;
    // The row's Var button: shown while a backup exists, usable while the data file exists.
    bool VarButtonVisible = false;
    bool VarButtonEnabled = false;

    QStringList& NameList(int n) { return NameLists.at(static_cast<std::size_t>(n - 1)); }
    int NAD() const { return Torvi ? Torvi->NAD() : 0; }
};

// Separators of the hints: between the parts of a controller-status hint (28 hyphens), and between the
// file checks of a backup-status hint (32 hyphens).
inline const QString ControllerHintSeparator = QStringLiteral("----------------------------");
inline const QString BackupCheckSeparator = QStringLiteral("--------------------------------");

// What the current backup files of a row look like: the hint of its backup-status cell that describes
// them, and the backup status they give (0: the status stays as it is; bsMissing for a missing file; the
// code of a file that is there but cannot be described, Described then false). Of several, the last file
// in the order kernel, program, data gives the status.
struct TBackupDescription {
    QString Hint;
    std::int32_t Status = 0;
    bool Described = true;
};

// The text of a negative status code (-1 .. -36); false, Text untouched, for any other code.
bool ErrorText(int Code, QString& Text);

// The status code that the communicator's last error gives the controller column.
int StatusOfErrorCode(TErrorCode Code);
// TorviStatus := StatusOfErrorCode(Code), without a reason.
void SetErrorFromComm(TNodeData& Data, TErrorCode Code);

// Hints and reasons emptied, the three statuses 5.
void ResetNode(TNodeData& Data);

// The picture of status column 3, 4 or 5 from its status code and its current picture.
int StatusImageIndex(int Column, const TNodeData& Data);

// Recomputes the three pictures, the error hints (with their reasons under their texts) and the Var button
// of a row. DataFileExists tells whether the row's data backup file lies in the current directory.
void ComputeNodeDisplay(TNodeData& Data, bool DataFileExists);

// Text := Prefix + Line when Text is empty, else Text + CR LF + Prefix + Line.
void AppendLine(QString& Text, const QString& Prefix, const QString& Line);

} // namespace torvi
