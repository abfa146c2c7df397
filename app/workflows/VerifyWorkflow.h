#pragma once

// The verify of the ticked controllers against their current backup files: for each ticked row in tree
// order, the parts chosen in the dialog are compared in turn, each only while the ones before matched:
// the kernel read from the controller with the kernel file, the program read from the controller with the
// program file, and the values of the chosen classes of variables with the data file. The results land in
// the row's compare status and its hint; the status light ends green when every row matched. Nothing is
// written, neither to a controller nor to disk.
//
// A Cancel in the progress dialog ends the transfer under way; that row and every row after it end with
// all three statuses idle, without contacting their controllers, and the light stays gray.

#include "ControllerInfo.h"
#include "ProgressShowInfo.h"
#include "SelectedParts.h"
#include "uTagVars.h"

#include <QString>

namespace torvi {

class WorkflowContext;
class TransferRun;
struct TNodeData;

class VerifyWorkflow {
public:
    // The parts chosen in Context, until VerifyAll takes them anew.
    explicit VerifyWorkflow(WorkflowContext& Context);

    // The verify action: the dialog in verify mode with the current choice; on OK the choice is taken
    // over and every ticked row verified. Cancel in the dialog changes nothing.
    void acVerifyExecute();
    // Verifies every ticked row with the current choice of parts.
    void VerifyAll();

    // Each compares one part of the connected controller with its backup file; true when the part is not
    // chosen. The kernel part tests its file first and connects; the program part reads the controller
    // first. A data difference sets the compare status but leaves the result true. A program part that
    // fails other than by a difference sets the compare status back to running (the row then ends idle).
    bool VerifyKernel(TNodeData* Row);
    bool VerifyProgram(TNodeData* Row);
    bool VerifyData(TNodeData* Row);

private:
    // One ticked row of the run: reset, file tests and controller information, the three parts, the row's
    // result.
    bool VerifyRow(TransferRun& Run, TNodeData* Row);
    // Shows the progress of one part; false (nothing shown) once the user has stopped the verify.
    bool ShowPartProgress(TProgressInfo Part, const QString& Caption);

    WorkflowContext& fContext;
    ControllerInfo fInfo;
    // The parts this verify compares.
    TSelectedParts fParts;
    // The tags of the data file as the file test of the row being verified read them.
    TTagVarList fDataTags;
    bool fDataTagsRead = false;
};

} // namespace torvi
