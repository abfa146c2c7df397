/*
 * Holds the state the workflows share: the current row, the stop flags of a run, and the
 * communicator used for failure reports. It also walks the ticked rows and reports failed links. A
 * row is kept as a persistent model index, so it follows its row when the tree is sorted or rows
 * are added or removed.
 */
#include "WorkflowContext.h"

#include "BackupFiles.h"
#include "ControllerTreeModel.h"

#include <string>
#include <vector>

namespace torvi {

WorkflowContext::WorkflowContext(WorkflowHost& Host, ControllerTreeModel& Tree) : fHost(Host), fTree(Tree) {
}

WorkflowContext::~WorkflowContext() = default;

void WorkflowContext::SetCurrentRow(TNodeData* Row, int Column) {
    const int row = Row != nullptr ? fTree.RowOf(Row) : -1;
    // Column 0 stands for the whole row; a null Row or a row the tree does not hold clears the
    // current row.
    fCurrentRow = row >= 0 ? QPersistentModelIndex(fTree.index(row, 0)) : QPersistentModelIndex();
    fCurrentColumn = Column;
}

TNodeData* WorkflowContext::CurrentNode() const {
    return fCurrentRow.isValid() ? fTree.Node(fCurrentRow.row()) : nullptr;
}

int WorkflowContext::CurrentNodeIndex() const {
    return fCurrentRow.isValid() ? fCurrentRow.row() : -1;
}

void WorkflowContext::ForEachTickedRow(const std::function<void(TNodeData& Row)>& Work, bool StopOnCancel) {
    // All rows are taken first as persistent indexes, so rows that Work adds, removes or moves do
    // not shift the walk. A removed row's index turns invalid and is skipped.
    std::vector<QPersistentModelIndex> rows;
    rows.reserve(static_cast<std::size_t>(fTree.rowCount()));
    for (int row = 0; row < fTree.rowCount(); ++row) {
        rows.emplace_back(fTree.index(row, 0));
    }
    for (const QPersistentModelIndex& row : rows) {
        if (StopOnCancel && StopRequested()) {
            break;
        }
        if (row.isValid() && fTree.IsChecked(row.row())) {
            Work(*fTree.Node(row.row()));
        }
    }
}

// Once set, the stop stays until ClearStop, and fOperationCanceled is kept in step with it.
bool WorkflowContext::StopRequested() {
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

void WorkflowContext::TransferFailed(TNodeData& Row) {
    LinkFailed(Row, StopRequested() ? ecCanceled : TorviComm->LastErrorCode());
}

void WorkflowContext::LinkFailed(TNodeData& Row, TErrorCode Code) {
    if (Code != ecSharedNAD) {
        fTree.LinkFailed(Row, Code);
        return;
    }
    const std::vector<std::string>& found = TorviComm->AnsweringAddresses();
    QStringList addresses;
    for (const std::string& address : found) {
        addresses << QString::fromStdString(address);
    }
    // The answering addresses are joined for the hint: A, B, C gives "A, B and C"; a single A
    // gives "A"; none gives an empty text.
    const QString last = addresses.isEmpty() ? QString() : addresses.takeLast();
    const QString listed =
        addresses.isEmpty() ? last : addresses.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    fTree.LinkFailed(Row, Code,
                     QStringLiteral("NAD %1 answers from %2").arg(TorviComm->TorviNAD()).arg(listed));
}

// Returns null after showing the error when another copy holds the folder or the lock is refused.
// Otherwise interrupted commits are settled before the lock is handed out.
std::unique_ptr<TBackupFolderLock> WorkflowContext::TakeBackupFolder() const {
    auto lock = std::make_unique<TBackupFolderLock>();
    if (lock->InUse()) {
        fHost.ShowError(FolderInUseText());
        return nullptr;
    }
    if (lock->Refused()) {
        fHost.ShowError(lock->RefusedText());
        return nullptr;
    }
    SettleInterruptedCommits();
    return lock;
}

} // namespace torvi
