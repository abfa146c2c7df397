#pragma once

// The backup of the ticked controllers: after a confirmation, each ticked row in tree order is connected,
// its kernel, program and data are read and each written whole under a temporary name; only when all three
// are complete do the previous files move one generation down and the new ones take their names. Then the
// files are tested and described in the row. A row that fails (the controller stops answering, the disk is
// full, the user stops the backup) leaves its files and all their generations exactly as they were. A Cancel
// in the progress dialog stops the whole backup: the row being read fails, the rows after it fail without
// being contacted, and the lists of backed-up and new controllers and the status light stay as they were.
// While another copy of the program writes the backup folder, the backup tells so and changes nothing.

#include "BackupFiles.h"
#include "ControllerInfo.h"
#include "ProgressShowInfo.h"

#include <cstdint>
#include <functional>

namespace torvi {

class WorkflowContext;
class TMemoryStream;
class TransferRun;
struct TNodeData;

class BackupWorkflow {
public:
    explicit BackupWorkflow(WorkflowContext& Context) : fContext(Context), fInfo(Context) {}

    // The backup action: confirmation, then every ticked row.
    void acBackupExecute();

    // Kernel, program and data in turn, each only when the one before succeeded.
    bool SaveBackup(TNodeData* Row);
    // Each reads one part from the connected controller and writes it under a temporary name beside its
    // file, to take the file's name when the row's backup is complete.
    bool SaveKernelBackup(TNodeData* Row);
    bool SaveProgramBackup(TNodeData* Row);
    bool SaveDataBackup(TNodeData* Row);

private:
    // One ticked row of the run: connect, read and write the three parts, put the new files in place,
    // test and describe them, and show the result in the row. False when the row failed.
    bool BackupRow(TransferRun& Run, TNodeData* Row);
    // Shows the progress of one part; false (nothing shown) when the user stopped the backup, which then
    // fails the row as cancelled.
    bool ShowPartProgress(TNodeData* Row, TProgressInfo Part, const QString& Caption);
    // Reads a kernel or program image with the progress of Part shown and writes it under a temporary
    // name beside the backup file File of the controller.
    bool SaveImageBackup(TNodeData* Row, TProgressInfo Part, const QString& Caption, TBackupPart File,
                         const std::function<bool(TMemoryStream&)>& Read);

    WorkflowContext& fContext;
    ControllerInfo fInfo;
    // The new files of the row being backed up.
    TPendingBackup fPending;
};

} // namespace torvi
