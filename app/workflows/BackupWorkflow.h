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
struct TImageTest;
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
    // Reads a kernel or program image with the progress of Part shown, tests it with Test (the tests a
    // restore makes of it) and writes it under a temporary name beside the backup file File of the
    // controller. An image that fails its test is not written: the row takes the file's code and a line
    // saying what the test found.
    bool SaveImageBackup(TNodeData* Row, TProgressInfo Part, const QString& Caption, TBackupPart File,
                         const std::function<bool(TMemoryStream&)>& Read,
                         const std::function<TImageTest(const TMemoryStream&)>& Test);

    WorkflowContext& fContext;
    ControllerInfo fInfo;
    // The new files of the row being backed up.
    TPendingBackup fPending;
    // Code address of the program header of the row being backed up, as its kernel names it.
    std::uint32_t fProgramHeaderAddress = 0;
};

} // namespace torvi
