#pragma once

// The deletion of the ticked controllers: after a confirmation (Cancel being the default, so Enter and
// Escape change nothing), every ticked row leaves the tree and both lists of known controllers, and the
// three current backup files of its controller are deleted. The older generations of the files stay, so
// a deleted controller's earlier backups can still be restored or copied back by hand. A controller whose
// files cannot all be deleted (a folder the user may not change, say) keeps its row and its place in the
// lists, and the user is told which files stay and why. While another copy of the program writes the
// backup folder, or its lock file cannot be taken, the delete tells so and changes nothing.

#include <QStringList>

namespace torvi {

class WorkflowContext;

class DeleteWorkflow {
public:
    explicit DeleteWorkflow(WorkflowContext& Context) : fContext(Context) {}

    // The delete action.
    void acDeleteExecute();

    // Deletes the kernel, program and data file of NAD, in this order; a file that is missing or cannot
    // be deleted is passed over. The numbered generations are not touched. The files that are still there
    // because they could not be deleted, each with the system's reason; empty when none.
    static QStringList DeleteBackupFiles(int NAD);

private:
    WorkflowContext& fContext;
};

} // namespace torvi
