#pragma once

// The backup of the ticked controllers: after a confirmation, each ticked row in tree order is connected,
// its previous backup files are moved one generation down, its kernel, program and data are read and
// written to new current files, and the files are tested and described in the row. A Cancel in the
// progress dialog stops the whole backup: the row being read fails, the rows after it fail without being
// contacted, and the lists of backed-up and new controllers and the status light stay as they were.
//
// Every file is written whole under a temporary name in the same folder and renamed into place, so no
// backup file is ever left half-written under its name.

#include "ControllerInfo.h"
#include "fProgress.h"

#include <cstdint>
#include <functional>

namespace torvi {

class TfmMain;
class TMemoryStream;
struct TNodeData;

// The communicator's progress handler of every workflow that transfers data: moves the progress dialog's
// bar, steps the busy animation of the row being worked on when the whole percentage changes (at most
// every 100 ms; the view is told about the row when its pictures change), and hands the dialog's Cancel to
// the running operation. A report with ProgressMax 0 does nothing at all.
void CommProgress(TfmMain& Main, std::uint32_t Progress, std::uint32_t ProgressMax, bool& Cancel);

class BackupWorkflow {
public:
    explicit BackupWorkflow(TfmMain& Main) : fMain(Main), fInfo(Main) {}

    // The backup action: confirmation, then every ticked row.
    void acBackupExecute();

    // Moves the three files of the communicator's controller one generation down.
    bool RotateBackupFiles();
    // Kernel, program and data in turn, each only when the one before succeeded.
    bool SaveBackup(TNodeData* Row);
    // Each reads one part from the connected controller and writes its current file.
    bool SaveKernelBackup(TNodeData* Row);
    bool SaveProgramBackup(TNodeData* Row);
    bool SaveDataBackup(TNodeData* Row);

    void CommProgress(std::uint32_t Progress, std::uint32_t ProgressMax, bool& Cancel) {
        torvi::CommProgress(fMain, Progress, ProgressMax, Cancel);
    }

private:
    // One ticked row: steps 1 to 11 of the loop. False when the row failed.
    bool BackupRow(TNodeData* Row, int RowIndex);
    // The user asked to stop (Cancel in the progress dialog, or the window closing). Once seen, it holds
    // for the rest of the backup.
    bool StopRequested();
    // Prepares the progress dialog for one part and shows it; false (nothing shown) when the user stopped
    // the backup, which then fails the row as cancelled.
    bool ShowPartProgress(TNodeData* Row, TProgressShowInfo Part, const QString& Caption);
    // Reads a kernel or program image with the progress dialog showing Part and writes it to FileName.
    bool SaveImageBackup(TNodeData* Row, TProgressShowInfo Part, const QString& Caption,
                         const QString& FileName, const std::function<bool(TMemoryStream&)>& Read);
    // Reports a failed read: the communicator's last error, or "Operation canceled" after a stop.
    void SetReadError(TNodeData* Row);

    TfmMain& fMain;
    ControllerInfo fInfo;
    bool fStopped = false;
};

} // namespace torvi
