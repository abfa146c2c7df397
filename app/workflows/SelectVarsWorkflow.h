#pragma once

// The choice of the variables that later restores and verifies of a controller leave out: the "Select
// variables" dialog on the data backup file of the row whose Var button was clicked. The choices are the
// Ignore flags of the file's tags; the next backup carries them over into its new data file. The folder is
// this copy's while the dialog is open; while another copy of the program writes it, the dialog is not
// opened and the user is told why.

namespace torvi {

class WorkflowContext;

class SelectVarsWorkflow {
public:
    explicit SelectVarsWorkflow(WorkflowContext& Context) : fContext(Context) {}

    // The Var button of the row of controller NAD: the dialog on that controller's data file, modally.
    void acSelectVarsExecute(int NAD);

private:
    WorkflowContext& fContext;
};

} // namespace torvi
