#include "CommProgress.h"

#include "ControllerInfo.h"
#include "ControllerTreeModel.h"
#include "NodeData.h"
#include "WorkflowContext.h"

#include <climits>
#include <cmath>

namespace torvi {

namespace {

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
        // The busy animation of the row worked on, as long as it is still a row of the tree, at most once
        // every AnimationStepMs.
        const int column = Context.CurrentColumn();
        if (Context.CurrentRow().isValid() && column >= colTorviStatus && column <= colBackupStatus &&
            (!Context.fLastRefresh.isValid() || Context.fLastRefresh.elapsed() > AnimationStepMs)) {
            Context.Tree().StepBusyAnimation(Context.CurrentRow().row(), column);
            Context.fLastRefresh.start();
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
    fContext.SetCurrentRow(nullptr, -1);
    fContext.Tree().Repaint();
    fContext.Host().HideProgress();
    fContext.ClearStop();
}

void TransferRun::BeginRow(TNodeData& Row, int Column) {
    fContext.SetCurrentRow(&Row, Column);
    ControllerInfo(fContext).PrepareComm(Row.NAD());
    ControllerTreeModel& tree = fContext.Tree();
    tree.BeginWork(Row, Column);
    tree.Repaint();
}

} // namespace torvi
