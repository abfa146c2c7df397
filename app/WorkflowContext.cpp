/*
 * Holds the state that a workflow run shares. ForEachTickedRow walks the ticked rows of the tree
 * and can end early through StopRequested. StopRequested latches the stop until ClearStop resets
 * it for the next run.
 */
#include "WorkflowContext.h"

#include "ControllerTreeModel.h"

namespace torvi {

WorkflowContext::WorkflowContext(WorkflowHost& Host, ControllerTreeModel& Tree) : fHost(Host), fTree(Tree) {
}

WorkflowContext::~WorkflowContext() = default;

void WorkflowContext::ForEachTickedRow(const std::function<void(TNodeData* Row, int RowIndex)>& Work,
                                       bool StopOnCancel) {
    ControllerTreeModel& tree = Tree();
    // A copy of the row list. A row that leaves the tree meanwhile gets a negative index from
    // RowOf and is skipped.
    const std::vector<TNodeData*> rows = tree.Nodes();
    for (TNodeData* row : rows) {
        if (StopOnCancel && StopRequested()) {
            break;
        }
        const int index = tree.RowOf(row);
        if (index >= 0 && tree.IsChecked(index)) {
            Work(row, index);
        }
    }
}

bool WorkflowContext::StopRequested() {
    // The host is asked only until a stop is seen; after that the answer stays true.
    if (!fStopped) {
        fStopped = fOperationCanceled || fHost.CancelRequested();
    }
    if (fStopped) {
        fOperationCanceled = true;
    }
    return fStopped;
}

void WorkflowContext::ClearStop() {
    fOperationCanceled = false;
    fStopped = false;
}

} // namespace torvi
