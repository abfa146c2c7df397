#pragma once

// The codes a row of the controller tree carries in its three status columns, the pictures they are drawn
// with, the status light, and the texts of the error codes. The values are those shown in hints and kept
// by the rows; they never change.

#include <cstdint>

namespace torvi {

// The columns of the controller tree, left to right.
enum TTreeColumn : int {
    colCheck,
    colNo,
    colNAD,
    colTorviStatus,
    colCompareStatus,
    colBackupStatus,
    ColumnCount
};

// The controller column (TorviStatus).
enum TTorviStatus : std::int32_t {
    tsCreated = 0,  // row just created
    tsAnswered = 1, // controller answered (scan, restore)
    tsNotFound = 2, // not found by the last scan
    tsWriting = 3,  // being written (restore, replace)
    tsNew = 4,      // found by a scan, never backed up
    tsIdle = 5,
};

// The backup-files column (BackupStatus).
enum TBackupStatus : std::int32_t {
    bsNone = 0,     // no backup exists (no Var button)
    bsComplete = 1, // backup files complete
    bsMissing = 2,  // backup files missing
    bsRunning = 3,  // backup running
    bsIdle = 5,
};

// The compare column (CompareStatus).
enum TCompareStatus : std::int32_t {
    cmpNone = 0, // nothing compared
    cmpRunning = 3,
    cmpIdle = 5, // nothing compared
    cmpIdentical = 6,
    cmpDifferent = 7,
};

// Negative codes: an error in any of the three columns; ErrorText gives the text of each.
enum TStatusError : std::int32_t {
    erCanceled = -1,            // "Operation canceled"
    erUnknown = -2,             // "Unknown error"
    erFileNotFound = -3,        // "File not found"
    erSavingFile = -4,          // "Error saving file"
    erNoConnection = -5,        // "No connection"
    erNoKernel = -6,            // "No valid kernel"
    erNoProgram = -7,           // "No valid program"
    erNoAlc = -8,               // "No valid allocation file"
    erReadingData = -9,         // "Error reading data"
    erKernelFileMissing = -10,  // "Kernel file missing"
    erProgramFileMissing = -11, // "Program file missing"
    erDataFileMissing = -12,    // "Data file missing"
    erSavingBackup = -13,       // "Error saving backup"
    erParsingAlc = -14,         // "Error parsing allocation file"
    erArchivingBackup = -15,    // "Error archiving backup"
    erWritingKernel = -16,      // "Error writing kernel"
    erWritingProgram = -17,     // "Error writing program"
    erWritingData = -18,        // "Error writing data"
    erStartingTorvi = -19,      // "Error starting Torvi"
    erLoadingXml = -20,         // "Error loading xml data"
    erReadingKernelFile = -21,  // "Error reading kernel file"
    erInvalidKernelFile = -22,  // "Invalid kernel file"
    erReadingProgramFile = -23, // "Error reading program file"
    erInvalidProgramFile = -24, // "Invalid program file"
    erInvalidDataFile = -25,    // "Invalid data file or no data"
    erBadCommand = -26,         // "Unrecognized command"
    erBadParams = -27,          // "Parameter out of range"
    erUnspecified = -28,        // "Unspecified error"
    erNotReady = -29,           // "Device not ready"
    erBadRAM = -30,             // "RAM fail"
    erBadFlash = -31,           // "Flash fail"
    erBadPassword = -32,        // "Incorrect authentication"
    erKernelNotRunning = -33,   // "No valid kernel" (the controller runs its loader)
    // "Answers could not be matched": with a fixed local port, the controller's answers could not be told
    // apart from late or repeated answers to earlier requests, so nothing that was read was taken.
    erUnmatchedAnswers = -34,
    // "No free local port": every port of the system's local port range was given up lately and may still
    // be reached by a late answer, so the request was not sent.
    erNoFreePort = -35,
    // "Several controllers answer to this NAD": more than one address answered the request that finds the
    // row's controller, so nothing was read from or written to any of them.
    erSharedNAD = -36,
};

// The pictures of the state image list, by index.
enum TStatePicture : std::int32_t {
    spEmpty = 0,
    spController = 1,
    spControllerOk = 2,    // green tick
    spControllerError = 3, // red cross
    spControllerNew = 4,   // labelled NEW
    spControllerBusy = 5,  // 5 to 7: the phases of the busy animation
    spEqual = 8,
    spNotEqual = 9,
    spCylinder = 10,
    spCylinderOk = 11,
    spCylinderError = 12,
    spCylinderBusy = 13, // 13 to 15: the phases of the busy animation
    spArrowLeft = 16,
    spArrowRight = 17,
    spControllerGreyed = 18,
    spCylinderGreyed = 19,
};
inline constexpr int BusyPhaseCount = 3;

// The main window's status light.
enum TStatusLED : int { ledGray = 0, ledGreen = 1, ledRed = 2 };

} // namespace torvi
