#include "WorkflowContext.h"

#include "ControllerTreeModel.h"
#include "Forms.h"
#include "fMain.h"
#include "fProgress.h"
#include "fReplaceOptions.h"

#include <QAction>
#include <QCoreApplication>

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

bool WorkflowContext::ChooseParts(TfmReplaceOptions& Options) {
    Options.SetParts(fSelectedParts);
    if (Options.exec() != QDialog::Accepted) {
        return false;
    }
    fSelectedParts = Options.Parts();
    return true;
}

void WorkflowContext::KeepWindowResponsive() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WorkflowContext::ForEachTickedRow(const std::function<void(TNodeData* Row, int RowIndex)>& Work,
                                       bool StopOnCancel) {
    ControllerTreeModel& tree = Tree();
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
    if (!fStopped) {
        fStopped = fOperationCanceled || (fmProgress != nullptr && fmProgress->Canceled);
    }
    if (fStopped) {
        fOperationCanceled = true;
    }
    return fStopped;
}

} // namespace torvi
