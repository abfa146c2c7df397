/*
 * Turns a row's status codes into what the tree shows. Negative statuses are error codes whose
 * texts sit in a table indexed by code, and StatusOfErrorCode maps the link's error codes onto
 * those statuses. ComputeNodeDisplay derives the three pictures, the error hints and the Var
 * button state from the statuses, so it runs after statuses are written by ResetNode,
 * SetErrorFromComm or other writers. AppendLine builds the multi-line hints.
 */
#include "NodeData.h"

#include <array>

#include <QCoreApplication>

namespace torvi {

namespace {

// Every error code with its text, in code order from -1 down; -6 and -33 share their text.
struct TErrorEntry {
    TStatusError Code;
    const char* Text;
};
// Entry i holds code -(i + 1), so a code finds its text by arithmetic: -1 is entry 0, -36 entry
// 35.
constexpr std::array<TErrorEntry, 36> ErrorTable = {{
    {erCanceled, "Operation canceled"},
    {erUnknown, "Unknown error"},
    {erFileNotFound, "File not found"},
    {erSavingFile, "Error saving file"},
    {erNoConnection, "No connection"},
    {erNoKernel, "No valid kernel"},
    {erNoProgram, "No valid program"},
    {erNoAlc, "No valid allocation file"},
    {erReadingData, "Error reading data"},
    {erKernelFileMissing, "Kernel file missing"},
    {erProgramFileMissing, "Program file missing"},
    {erDataFileMissing, "Data file missing"},
    {erSavingBackup, "Error saving backup"},
    {erParsingAlc, "Error parsing allocation file"},
    {erArchivingBackup, "Error archiving backup"},
    {erWritingKernel, "Error writing kernel"},
    {erWritingProgram, "Error writing program"},
    {erWritingData, "Error writing data"},
    {erStartingTorvi, "Error starting Torvi"},
    {erLoadingXml, "Error loading xml data"},
    {erReadingKernelFile, "Error reading kernel file"},
    {erInvalidKernelFile, "Invalid kernel file"},
    {erReadingProgramFile, "Error reading program file"},
    {erInvalidProgramFile, "Invalid program file"},
    {erInvalidDataFile, "Invalid data file or no data"},
    {erBadCommand, "Unrecognized command"},
    {erBadParams, "Parameter out of range"},
    {erUnspecified, "Unspecified error"},
    {erNotReady, "Device not ready"},
    {erBadRAM, "RAM fail"},
    {erBadFlash, "Flash fail"},
    {erBadPassword, "Incorrect authentication"},
    {erKernelNotRunning, "No valid kernel"},
    {erUnmatchedAnswers, "Answers could not be matched"},
    {erNoFreePort, "No free local port"},
    {erSharedNAD, "Several controllers answer to this NAD"},
}};

// Checked at compile time, so an entry inserted or moved out of place stops the build instead of
// giving wrong texts.
constexpr bool TableInCodeOrder() {
    for (std::size_t i = 0; i < ErrorTable.size(); ++i) {
        if (ErrorTable.at(i).Code != -static_cast<int>(i) - 1) {
            return false;
        }
    }
    return true;
}
static_assert(TableInCodeOrder(), "the error table is looked up by its code");

} // namespace

bool ErrorText(int Code, QString& Text) {
    // Codes 0 and above or below -36 return false and leave Text untouched; a valid code replaces
    // Text entirely.
    if (Code > -1 || Code < -static_cast<int>(ErrorTable.size())) {
        return false;
    }
    Text = QString::fromLatin1(ErrorTable.at(static_cast<std::size_t>(-Code - 1)).Text);
    return true;
}

// Several link codes share one status (ecNoSocket and ecNoMaster, ecNoAlc and ecFileNotFound);
// ecNone gives tsIdle, and a value no case names gives erUnknown.
int StatusOfErrorCode(TErrorCode Code) {
    switch (Code) {
    case ecNone:
        return tsIdle;
    case ecTimeout:
        return erNoConnection;
    case ecCanceled:
        return erCanceled;
    case ecInternal:
        return erUnspecified;
    case ecBadCommand:
        return erBadCommand;
    case ecBadParams:
        return erBadParams;
    case ecNotReady:
        return erNotReady;
    case ecNoProgram:
        return erNoProgram;
    case ecNoKernel:
        return erNoKernel;
    case ecNoSocket:
    case ecNoMaster:
        return erUnknown;
    case ecBadRAM:
        return erBadRAM;
    case ecBadFlash:
        return erBadFlash;
    case ecBadPassword:
        return erBadPassword;
    case ecNoAlc:
    case ecFileNotFound:
        return erNoAlc;
    case ecUnmatchedAnswers:
        return erUnmatchedAnswers;
    case ecNoFreePort:
        return erNoFreePort;
    case ecSharedNAD:
        return erSharedNAD;
    }
    return erUnknown;
}

void SetErrorFromComm(TNodeData& Data, TErrorCode Code) {
    Data.TorviStatus = StatusOfErrorCode(Code);
    // The reason is cleared so an older one is not appended under the new error's text by
    // ComputeNodeDisplay.
    Data.TorviReason.clear();
}

void ResetNode(TNodeData& Data) {
    Data.TorviHint.clear();
    Data.TorviReason.clear();
    Data.CompareHint.clear();
    Data.BackupHint.clear();
    Data.BackupReason.clear();
    // The pictures are not reset, so the next StatusImageIndex still sees whether the last picture
    // was an error.
    Data.TorviStatus = tsIdle;
    Data.BackupStatus = bsIdle;
    Data.CompareStatus = cmpIdle;
}

int StatusImageIndex(int Column, const TNodeData& Data) {
    switch (Column) {
    case colTorviStatus:
        switch (Data.TorviStatus) {
        case tsCreated:
            return spEmpty;
        case tsAnswered:
            return spControllerOk;
        case tsNotFound:
            return spControllerError;
        case tsWriting:
            return spControllerBusy;
        case tsNew:
            return spControllerNew;
        case tsIdle:
            // Idle after an error picture shows greyed, so a row that failed stays distinguishable
            // once its status is reset; statuses not listed, including error codes, show the error
            // picture.
            return Data.TorviImage == spControllerError ? spControllerGreyed : spController;
        case 6:
        case 7:
            return spController;
        default:
            return spControllerError;
        }
    case colCompareStatus:
        switch (Data.CompareStatus) {
        case cmpIdentical:
            return spEqual;
        case cmpDifferent:
            return spNotEqual;
        default:
            return spEmpty;
        }
    case colBackupStatus:
        switch (Data.BackupStatus) {
        case bsNone:
            return spEmpty;
        case bsComplete:
            return spCylinderOk;
        case bsMissing:
            return spCylinderError;
        case bsRunning:
            return spCylinderBusy;
        case 4:
        case 6:
        case 7:
            return spCylinder;
        case bsIdle:
            return Data.BackupImage == spCylinderError ? spCylinderGreyed : spCylinder;
        default:
            return spCylinderError;
        }
    default:
        return spEmpty;
    }
}

void ComputeNodeDisplay(TNodeData& Data, bool DataFileExists) {
    // All three pictures are computed before any is stored, so the greyed checks read the previous
    // pictures.
    const int torviImage = StatusImageIndex(colTorviStatus, Data);
    const int compareImage = StatusImageIndex(colCompareStatus, Data);
    const int backupImage = StatusImageIndex(colBackupStatus, Data);
    Data.TorviImage = torviImage;
    Data.CompareImage = compareImage;
    Data.BackupImage = backupImage;
    // While data moves, the compare column shows its direction: to the backup, or to the controller.
    if (Data.BackupStatus == bsRunning) {
        Data.CompareImage = spArrowRight;
    }
    if (Data.TorviStatus == tsWriting) {
        Data.CompareImage = spArrowLeft;
    }
    // Comes after the arrows, so it wins: a running comparison during a running backup shows an
    // empty compare cell, not the arrow.
    if (Data.CompareStatus == cmpRunning) {
        Data.CompareImage = spEmpty;
        Data.TorviImage = spControllerBusy;
        Data.BackupImage = spCylinderBusy;
    }
    // A non-negative status leaves its hint as it is, so descriptions added by the model stay; an
    // error status replaces the hint with the error text plus the reason on a new line.
    if (Data.TorviStatus < 0) {
        ErrorText(Data.TorviStatus, Data.TorviHint);
        if (!Data.TorviReason.isEmpty()) {
            AppendLine(Data.TorviHint, QString(), Data.TorviReason);
        }
    }
    if (Data.CompareStatus < 0) {
        ErrorText(Data.CompareStatus, Data.CompareHint);
    }
    // The reason is appended only when the code has a table text.
    if (Data.BackupStatus < 0 && ErrorText(Data.BackupStatus, Data.BackupHint) &&
        !Data.BackupReason.isEmpty()) {
        AppendLine(Data.BackupHint, QString(), Data.BackupReason);
    }
    // Enabling depends only on the data file, not on any status.
    Data.VarButtonVisible = Data.BackupStatus != bsNone;
    Data.VarButtonEnabled = DataFileExists;
}

void AppendLine(QString& Text, const QString& Prefix, const QString& Line) {
    // The first line gets no separator; later lines follow "\r\n": "A" with prefix "x: " and line
    // "B" becomes "A\r\nx: B".
    if (Text.isEmpty()) {
        Text = Prefix + Line;
    } else {
        Text += QStringLiteral("\r\n") + Prefix + Line;
    }
}

} // namespace torvi
