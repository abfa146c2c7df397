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

class WorkflowContext;
class TMemoryStream;
struct TNodeData;

class BackupWorkflow {
public:
    explicit BackupWorkflow(WorkflowContext& Context) : fContext(Context), fInfo(Context) {}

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

private:
    // One ticked row: steps 1 to 11 of the loop. False when the row failed.
    bool BackupRow(TNodeData* Row, int RowIndex);
    // Prepares the progress dialog for one part and shows it; false (nothing shown) when the user stopped
    // the backup, which then fails the row as cancelled.
    bool ShowPartProgress(TNodeData* Row, TProgressShowInfo Part, const QString& Caption);
    // Reads a kernel or program image with the progress dialog showing Part and writes it to FileName.
    bool SaveImageBackup(TNodeData* Row, TProgressShowInfo Part, const QString& Caption,
                         const QString& FileName, const std::function<bool(TMemoryStream&)>& Read);
    // Reports a failed read: the communicator's last error, or "Operation canceled" after a stop.
    void SetReadError(TNodeData* Row);

    WorkflowContext& fContext;
    ControllerInfo fInfo;
};

} // namespace torvi
