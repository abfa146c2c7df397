#include "WorkflowContext.h"

#include "Forms.h"
#include "fMain.h"
#include "fProgress.h"

#include <QAction>

namespace torvi {

WorkflowContext::WorkflowContext(TfmMain& Window) : fWindow(Window) {
}

WorkflowContext::~WorkflowContext() = default;

ControllerTreeModel& WorkflowContext::Tree() const {
    return *fWindow.fTreeModel;
}

QWidget* WorkflowContext::Window() const {
    return &fWindow;
}

void WorkflowContext::SetStatusLED(TStatusLED State) const {
    fWindow.SetStatusLED(State);
}

void WorkflowContext::SortByColumn(int Column) const {
    fWindow.fTreeModel->SortByColumn(Column);
    LayoutVarButtons();
}

void WorkflowContext::LayoutVarButtons() const {
    fWindow.vstTree->LayoutVarButtons();
}

void WorkflowContext::SetScanEnabled(bool Enabled) const {
    fWindow.acScan->setEnabled(Enabled);
}

TfmProgress* WorkflowContext::Progress() const {
    return fmProgress;
}

TfmReplaceOptions* WorkflowContext::ReplaceOptions() const {
    return fmReplaceOptions;
}

TfmSelectVars* WorkflowContext::SelectVars() const {
    return fmSelectVars;
}

bool WorkflowContext::StopRequested() {
    if (!fStopped) {
        fStopped = fOperationCanceled || (fmProgress != nullptr && fmProgress->Canceled);
    }
    if (fStopped) {
        fOperationCanceled = true;
    }
    return fStopped;
}

} // namespace torvi
