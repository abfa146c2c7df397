#pragma once

// The scan of the network: the communicator discovers the controllers on the chosen adapter; every
// remembered row is marked found (its controller's IP address kept) or not found; every answering
// controller of the newer generation that the tree does not hold gets a new row, ticked and listed as
// new; the tree is then sorted by network address. Rows are never removed by a scan.

namespace torvi {

class WorkflowContext;

class ScanWorkflow {
public:
    explicit ScanWorkflow(WorkflowContext& Context) : fContext(Context) {}

    // The scan action.
    void acScanExecute();

    // How long the discovery collects answers: 1000 ms, 4000 ms with the extra timeout.
    static int DiscoveryTime(bool ExtraTimeout) { return ExtraTimeout ? 4000 : 1000; }
    // Replaces the discovery time of this scan (milliseconds); a negative value keeps the rule above.
    void SetDiscoveryTime(int Milliseconds) { fDiscoveryTime = Milliseconds; }

private:
    WorkflowContext& fContext;
    int fDiscoveryTime = -1;
};

} // namespace torvi
