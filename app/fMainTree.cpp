// The main window's operations on its controller tree, as the workflows use them.

#include "fMain.h"
#include "uTorvi.h"

namespace torvi {

void TfmMain::UpdateNodeDisplay(TNodeData* Data) {
    fTreeModel->UpdateNodeDisplay(Data);
}

void TfmMain::ResetNode(TNodeData* Data) {
    // A null node is ignored; otherwise its data is reset and the model is told its row changed,
    // so the view redraws that row.
    if (Data != nullptr) {
        torvi::ResetNode(*Data);
        fTreeModel->RowChanged(fTreeModel->RowOf(Data));
    }
}

void TfmMain::SetErrorFromComm(TNodeData* Data, TErrorCode Code) {
    // A null node is ignored.
    if (Data != nullptr) {
        torvi::SetErrorFromComm(*Data, Code);
    }
}

TNodeData* TfmMain::FindNodeByNAD(int NAD) const {
    return fTreeModel->FindNodeByNAD(NAD);
}

void TfmMain::UpdateHeaderCheckBox() {
    fTreeModel->UpdateHeaderCheckBox();
}

void TfmMain::SortByColumn(int Column) {
    // The variable buttons are laid out again after the sort, since the rows have changed order.
    fTreeModel->SortByColumn(Column);
    LayoutVarButtons();
}

void TfmMain::LayoutVarButtons() {
    vstTree->LayoutVarButtons();
}

void TfmMain::ResizeColumns() {
    vstTree->ResizeColumns();
}

void TfmMain::SetAllCheckStates(bool Tick) {
    fTreeModel->SetAllCheckStates(Tick);
}

TNodeData* TfmMain::AddControllerRow(int NAD, int TorviStatus, int CompareStatus, int BackupStatus) {
    // The model takes ownership of the controller, so a plain pointer is kept before the move for
    // the call at the end. The three statuses are stored before the model refreshes the row's
    // display.
    auto torvi = std::make_unique<TTorvi>();
    torvi->SetNAD(NAD);
    TTorvi* controller = torvi.get();
    TNodeData* node = fTreeModel->AddNode(std::move(torvi));
    node->TorviStatus = TorviStatus;
    node->CompareStatus = CompareStatus;
    node->BackupStatus = BackupStatus;
    fTreeModel->UpdateNodeDisplay(node);
    controller->SetStatusTested(false);
    return node;
}

} // namespace torvi
