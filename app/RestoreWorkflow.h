#pragma once

// Restore and replace: the backup files of the current directory written back into controllers.
//
// Restore gives every ticked row its own backup back: kernel, program and the chosen classes of data, then
// the controller is started and described again. Replace writes the backup of one controller (the source)
// into another one (the target): the target's new kernel carries the source's network address as its
// alias, so from then on the new controller answers as the source, takes the source's program and data
// and stands in the source's row, while the target's row leaves the tree.
//
// Either way the communicator is opened for the run and closed after it, its progress handler is hooked
// up for the run only, and on every way out no row is worked on any more and the progress dialog is
// hidden. A Cancel in the progress dialog fails the transfer it interrupts and ends a restore after that
// row.

#include "ControllerInfo.h"
#include "fProgress.h"

#include <QString>

namespace torvi {

class WorkflowContext;
class TCommunicator;
struct TNodeData;

class RestoreWorkflow {
public:
    explicit RestoreWorkflow(WorkflowContext& Context) : fContext(Context), fInfo(Context) {}

    // The restore action: the dialog in restore mode with the backups of the current directory and the
    // rows of the tree to choose from, then RestoreAll or ReplaceDevice as chosen.
    void acRestoreExecute();

    // Every ticked row, in tree order, until the user cancels.
    void RestoreAll();
    // The source backup chosen in the dialog into the target controller chosen there.
    void ReplaceDevice();

    // Each writes one part of the backup of the communicator's current controller into it; true when done
    // or when the part is not chosen (RestoreData: no class of data chosen).
    bool RestoreKernel(TNodeData* Row);
    bool RestoreProgram(TNodeData* Row);
    bool RestoreData(TNodeData* Row);

private:
    // One ticked row of RestoreAll; false when it failed.
    bool RestoreRow(TNodeData* Row, int RowIndex);
    // Kernel or program: the progress dialog for Part, the file read and written by Write.
    template <typename Write>
    bool RestoreImage(TNodeData* Row, TProgressShowInfo Part, const QString& Text, const QString& FileName,
                      int MissingCode, int UnreadableCode, Write&& WriteImage);
    // The progress dialog for one part of a restore or replace.
    void ShowPartProgress(TProgressShowInfo Part, const QString& Caption, const QString& Text);
    // A failed transfer: the communicator's code, "Operation canceled" once the user stopped the run.
    void SetTransferError(TNodeData* Row);
    // A failed step that has a code of its own (Code), unless the user's Cancel interrupted it.
    void SetStepError(TNodeData* Row, int Code);
    // Makes Row the row worked on, with the busy animation in its controller column.
    void WorkOn(TNodeData* Row);

    TCommunicator& Comm() const;

    WorkflowContext& fContext;
    ControllerInfo fInfo;
};

} // namespace torvi
