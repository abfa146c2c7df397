#pragma once

// What every workflow that transfers data shares: the communicator's progress handler, and one run of
// such a workflow from the hook-up of that handler to the clean-up on every way out.

#include <cstdint>

namespace torvi {

class WorkflowContext;
struct TNodeData;

// The communicator's progress handler of every workflow that transfers data: moves the bar of the progress
// the host shows, steps the busy animation of the row being worked on when the whole percentage changes
// (at most every 100 ms; the view is told about the row when its pictures change), and hands the user's
// Cancel to the running operation. A report with ProgressMax 0 only passes the user's Cancel on.
void CommProgress(WorkflowContext& Context, std::uint32_t Progress, std::uint32_t ProgressMax, bool& Cancel);

// One run of a transferring workflow. From construction the cancel flags are clear and the communicator
// reports its progress through CommProgress; at destruction, whatever way the workflow ends, the handler
// is unhooked, no row is worked on any more, the tree is repainted, the progress is hidden and the cancel
// flags are cleared.
class TransferRun {
public:
    explicit TransferRun(WorkflowContext& Context);
    ~TransferRun();
    TransferRun(const TransferRun&) = delete;
    TransferRun& operator=(const TransferRun&) = delete;

    // The work on one row begins in the status column Column (see ControllerTreeModel::BeginWork): the
    // row is the one worked on, with its busy animation in Column, the communicator is set up for its
    // controller (PrepareComm), and the tree shows the work begun.
    void BeginRow(TNodeData& Row, int Column);

private:
    WorkflowContext& fContext;
};

} // namespace torvi
