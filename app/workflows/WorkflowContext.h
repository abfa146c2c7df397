#pragma once

// WorkflowContext: all that a workflow (scan, backup, verify, restore, delete, variable selection) works
// with: the communicator, the controller tree, the connection settings, the parts chosen for verify and
// restore, the row being worked on with its progress and the user's Cancel, the lists of known
// controllers, and the host that shows what the workflow does (WorkflowHost). The main window owns one
// context for its whole life and is its host; a workflow is a class constructed on it for one run of its
// action.

#include "SelectedParts.h"
#include "StatusCodes.h"
#include "WorkflowHost.h"
#include "uCommunication.h"

#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QString>
#include <QStringList>

namespace torvi {

class ControllerTreeModel;
class TBackupFolderLock;
struct TNodeData;

class WorkflowContext {
public:
    // The context of the workflows that Host shows, on the rows of Tree; the communicator is set up by the
    // owner.
    WorkflowContext(WorkflowHost& Host, ControllerTreeModel& Tree);
    ~WorkflowContext();
    WorkflowContext(const WorkflowContext&) = delete;
    WorkflowContext& operator=(const WorkflowContext&) = delete;

    // -- the link ------------------------------------------------------------------------------------------

    // The one communicator of the program; it talks to one controller at a time.
    std::unique_ptr<TCommunicator> TorviComm;

    // The connection settings of the options dialog, read when a workflow sets the communicator up.
    QString EthAdapterID;
    bool DirectConnection = false;
    bool ExtraRetries = false;
    bool ExtraTimeout = false;
    QString fPassword;

    // -- what the replace-options dialog chose for verify and restore ---------------------------------------

    TSelectedParts fSelectedParts;

    // -- the row being worked on ----------------------------------------------------------------------------

    // The whole percentage the progress last showed, and when the busy animation last stepped.
    int fProgressPercentage = 0;
    QElapsedTimer fLastRefresh;
    // The user asked to stop the running workflow (Cancel in the progress, or the window closing).
    bool fOperationCanceled = false;

    // The row worked on from now (null: none) and the status column whose busy animation runs (-1: none).
    // The row is held as a persistent index of the tree: it follows its row when the tree is sorted, and a
    // row that leaves the tree is no longer worked on.
    void SetCurrentRow(TNodeData* Row, int Column);
    // The row worked on: its record (null: none), its index in the tree (-1: none), its persistent index.
    TNodeData* CurrentNode() const;
    int CurrentNodeIndex() const;
    const QPersistentModelIndex& CurrentRow() const { return fCurrentRow; }
    int CurrentColumn() const { return fCurrentColumn; }

    // -- the known controllers (settings "TorviNADs" and "NewNADs") -----------------------------------------

    QStringList BackupTorviList;
    QStringList NewTorviList;

    // -- the host and the tree ------------------------------------------------------------------------------

    WorkflowHost& Host() const { return fHost; }
    ControllerTreeModel& Tree() const { return fTree; }
    // The host's KeepResponsive: the window's messages processed between steps that take a while.
    void KeepWindowResponsive() const { fHost.KeepResponsive(); }
    // Calls Work(row) for each ticked row, in tree order. The rows are those of the tree when the call
    // begins; a row the user unticks or that leaves the tree before its turn is left out, and each row is
    // found where it stands when its turn comes, since the tree may be sorted meanwhile. With StopOnCancel
    // the walk ends once the user has asked to stop.
    void ForEachTickedRow(const std::function<void(TNodeData& Row)>& Work, bool StopOnCancel = false);

    // The backup folder taken for this copy of the program, which alone writes it for as long as the lock
    // returned lives, with what a killed copy left settled first; null, and the user told so, while another
    // copy writes the folder or when its lock file cannot be taken.
    std::unique_ptr<TBackupFolderLock> TakeBackupFolder() const;

    // True once the user has asked to stop the running transfer (fOperationCanceled, or Cancel in the
    // progress the host shows); from then on it holds, and fOperationCanceled is set, until the run ends.
    bool StopRequested();
    // The start or the end of a run: no stop asked for (fOperationCanceled cleared too).
    void ClearStop();
    // A transfer with the row's controller failed: the communicator's error on the row, or "Operation
    // canceled" once the user has stopped the run.
    void TransferFailed(TNodeData& Row);
    // The link's error Code on the row; for several controllers answering to the row's NAD, with the line
    // that names the NAD and the addresses that answered.
    void LinkFailed(TNodeData& Row, TErrorCode Code);

private:
    WorkflowHost& fHost;
    ControllerTreeModel& fTree;
    bool fStopped = false;
    QPersistentModelIndex fCurrentRow;
    int fCurrentColumn = -1;
};

} // namespace torvi
