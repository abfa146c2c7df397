#include "CommProgress.h"

#include "ControllerTreeModel.h"
#include "NodeData.h"
#include "WorkflowContext.h"

#include <climits>
#include <cmath>

namespace torvi {

namespace {

// The busy animation: three pictures from First on, each step to the next, the third back to the first;
// a picture outside the cycle stays.
int NextPhase(int Image, int First) {
    if (Image < First || Image >= First + BusyPhaseCount) {
        return Image;
    }
    return Image == First + BusyPhaseCount - 1 ? First : Image + 1;
}

constexpr int AnimationStepMs = 100;

} // namespace

void CommProgress(WorkflowContext& Context, std::uint32_t Progress, std::uint32_t ProgressMax, bool& Cancel) {
    WorkflowHost& host = Context.Host();
    if (ProgressMax == 0) {
        // Nothing to show (the variable reads report no progress), but the user's Cancel still reaches
        // the waiting operation, so a controller that stops answering there does not hold the workflow
        // through all its retries.
        if (host.CancelRequested()) {
            Cancel = true;
        }
        return;
    }
    const int percent = static_cast<int>(std::nearbyint(double(Progress) / double(ProgressMax) * 100.0));
    // The bar counts in int; a range beyond it is scaled down. It is moved when the whole percentage
    // changes or a new transfer begins; the host repaints it at a pace the eye can follow.
    const double scale =
        ProgressMax > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX / double(ProgressMax) : 1.0;
    const std::uint32_t position = Progress < ProgressMax ? Progress : ProgressMax;
    host.MoveProgress(static_cast<int>(ProgressMax * scale), static_cast<int>(position * scale),
                      percent != Context.fProgressPercentage);
    if (percent != Context.fProgressPercentage) {
        Context.fProgressPercentage = percent;
        // The busy animation of the row worked on, as long as it is still a row of the tree. The view is
        // told about the row when one of its pictures changed; it looks the same otherwise.
        ControllerTreeModel& tree = Context.Tree();
        const int row = Context.CurrentNode != nullptr ? tree.RowOf(Context.CurrentNode) : -1;
        if (row >= 0) {
            TNodeData& node = *Context.CurrentNode;
            const int torviImage = node.TorviImage;
            const int backupImage = node.BackupImage;
            const int column = Context.CurrentColumn;
            const bool due =
                !Context.fLastRefresh.isValid() || Context.fLastRefresh.elapsed() > AnimationStepMs;
            const bool compare = column == ControllerTreeModel::colCompareStatus;
            if (due && (column == ControllerTreeModel::colBackupStatus || compare)) {
                node.BackupImage = NextPhase(node.BackupImage, spCylinderBusy);
            }
            if (due && (column == ControllerTreeModel::colTorviStatus || compare)) {
                node.TorviImage = NextPhase(node.TorviImage, spControllerBusy);
            }
            if (due && column >= ControllerTreeModel::colTorviStatus &&
                column <= ControllerTreeModel::colBackupStatus) {
                Context.fLastRefresh.start();
            }
            // Only the cells whose picture changed are drawn again.
            const bool torviChanged = node.TorviImage != torviImage;
            const bool backupChanged = node.BackupImage != backupImage;
            if (torviChanged || backupChanged) {
                tree.CellsChanged(row,
                                  torviChanged ? ControllerTreeModel::colTorviStatus
                                               : ControllerTreeModel::colBackupStatus,
                                  backupChanged ? ControllerTreeModel::colBackupStatus
                                                : ControllerTreeModel::colTorviStatus);
            }
        }
    }
    Cancel = host.CancelRequested();
    Context.fOperationCanceled = Cancel;
}

TransferRun::TransferRun(WorkflowContext& Context) : fContext(Context) {
    Context.Host().ClearCancel();
    Context.ClearStop();
    Context.TorviComm->SetOnProgress(
        [&Context](std::uint32_t Progress, std::uint32_t ProgressMax, bool& Cancel) {
            CommProgress(Context, Progress, ProgressMax, Cancel);
        });
}

TransferRun::~TransferRun() {
    fContext.TorviComm->SetOnProgress({});
    fContext.SetCurrentRow(nullptr, -1, -1);
    fContext.Tree().Repaint();
    fContext.Host().HideProgress();
    fContext.ClearStop();
}

} // namespace torvi
