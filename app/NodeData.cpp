/*
 * Turns a controller row's status codes into what the tree shows. Negative codes index a table of
 * error texts, and communicator error codes map onto those negative statuses. Each status column's
 * code picks a picture index, and ComputeNodeDisplay combines these into the row's pictures, hints
 * and Var button state. ResetNode returns a row to status 5 with empty hints, and AppendLine grows
 * a hint line by line.
 */
#include "NodeData.h"

#include <array>

#include <QCoreApplication>

namespace torvi {

// Codes count down from -1: -1 is the first text and -33 the last, so -3 gives index 2, "File not
// found". Zero, positive codes and codes below -33 leave Text as it was and return false.
bool ErrorText(int Code, QString& Text) {
    static const std::array<const char*, 33> texts = {
        "Operation canceled",
        "Unknown error",
        "File not found",
        "Error saving file",
        "No connection",
        "No valid kernel",
        "No valid program",
        "No valid allocation file",
        "Error reading data",
        "Kernel file missing",
        "Program file missing",
        "Data file missing",
        "Error saving backup",
        "Error parsing allocation file",
        "Error archiving backup",
        "Error writing kernel",
        "Error writing program",
        "Error writing data",
        "Error starting Torvi",
        "Error loading xml data",
        "Error reading kernel file",
        "Invalid kernel file",
        "Error reading program file",
        "Invalid program file",
        "Invalid data file or no data",
        "Unrecognized command",
        "Parameter out of range",
        "Unspecified error",
        "Device not ready",
        "RAM fail",
        "Flash fail",
        "Incorrect authentication",
        "No valid kernel",
    };
    if (Code > -1 || Code < -static_cast<int>(texts.size())) {
        return false;
    }
    Text = QString::fromLatin1(texts.at(static_cast<std::size_t>(-Code - 1)));
    return true;
}

// ecNone gives 5, the value ResetNode uses. The other codes give the negative status whose text
// describes them; ecTimeout gives -5, "No connection". ecUnmatchedAnswers and any unlisted value
// fall through to -2, "Unknown error".
int StatusOfErrorCode(TErrorCode Code) {
    switch (Code) {
    case ecNone:
        return 5;
    case ecTimeout:
        return -5;
    case ecCanceled:
        return -1;
    case ecInternal:
        return -28;
    case ecBadCommand:
        return -26;
    case ecBadParams:
        return -27;
    case ecNotReady:
        return -29;
    case ecNoProgram:
        return -7;
    case ecNoKernel:
        return -6;
    case ecNoSocket:
    case ecNoMaster:
        return -2;
    case ecBadRAM:
        return -30;
    case ecBadFlash:
        return -31;
    case ecBadPassword:
        return -32;
    case ecNoAlc:
    case ecFileNotFound:
        return -8;
    case ecUnmatchedAnswers:
        break;
    }
    return -2;
}

// Only TorviStatus changes here; its hint text is set later by ComputeNodeDisplay.
void SetErrorFromComm(TNodeData& Data, TErrorCode Code) {
    Data.TorviStatus = StatusOfErrorCode(Code);
}

void ResetNode(TNodeData& Data) {
    Data.TorviHint.clear();
    Data.CompareHint.clear();
    Data.BackupHint.clear();
    Data.TorviStatus = 5;
    Data.BackupStatus = 5;
    Data.CompareStatus = 5;
}

// Status 5 reads the picture already stored in the row: TorviImage 3 gives 18 and BackupImage 12
// gives 19. Negative statuses take the default branch, which gives 3, 0 or 12 for columns 3 to 5.
int StatusImageIndex(int Column, const TNodeData& Data) {
    switch (Column) {
    case 3:
        switch (Data.TorviStatus) {
        case 0:
            return 0;
        case 1:
            return 2;
        case 2:
            return 3;
        case 3:
            return 5;
        case 4:
            return 4;
        case 5:
            return Data.TorviImage == 3 ? 18 : 1;
        case 6:
        case 7:
            return 1;
        default:
            return 3;
        }
    case 4:
        switch (Data.CompareStatus) {
        case 6:
            return 8;
        case 7:
            return 9;
        default:
            return 0;
        }
    case 5:
        switch (Data.BackupStatus) {
        case 0:
            return 0;
        case 1:
            return 11;
        case 2:
            return 12;
        case 3:
            return 13;
        case 4:
        case 6:
        case 7:
            return 10;
        case 5:
            return Data.BackupImage == 12 ? 19 : 10;
        default:
            return 12;
        }
    default:
        return 0;
    }
}

// The three pictures are computed before any is stored, so status 5 sees the previous pictures.
void ComputeNodeDisplay(TNodeData& Data, bool DataFileExists) {
    const int torviImage = StatusImageIndex(3, Data);
    const int compareImage = StatusImageIndex(4, Data);
    const int backupImage = StatusImageIndex(5, Data);
    Data.TorviImage = torviImage;
    Data.CompareImage = compareImage;
    Data.BackupImage = backupImage;
    // Order matters here. When BackupStatus and TorviStatus are both 3, the later TorviStatus test
    // wins with picture 16. A CompareStatus of 3 then overrides all three pictures.
    if (Data.BackupStatus == 3) {
        Data.CompareImage = 17;
    }
    if (Data.TorviStatus == 3) {
        Data.CompareImage = 16;
    }
    if (Data.CompareStatus == 3) {
        Data.CompareImage = 0;
        Data.TorviImage = 5;
        Data.BackupImage = 13;
    }
    // A hint is written only for a negative status, and ErrorText leaves it unchanged below -33,
    // so an older hint can remain.
    if (Data.TorviStatus < 0) {
        ErrorText(Data.TorviStatus, Data.TorviHint);
    }
    if (Data.CompareStatus < 0) {
        ErrorText(Data.CompareStatus, Data.CompareHint);
    }
    if (Data.BackupStatus < 0) {
        ErrorText(Data.BackupStatus, Data.BackupHint);
    }
    // The button's enabled state depends only on the data file, whatever the status.
    Data.VarButtonVisible = Data.BackupStatus != 0;
    Data.VarButtonEnabled = DataFileExists;
}

// The prefix goes before each added line, and lines are separated by CRLF. An empty Text gets no
// leading separator.
void AppendLine(QString& Text, const QString& Prefix, const QString& Line) {
    if (Text.isEmpty()) {
        Text = Prefix + Line;
    } else {
        Text += QStringLiteral("\r\n") + Prefix + Line;
    }
}

} // namespace torvi
