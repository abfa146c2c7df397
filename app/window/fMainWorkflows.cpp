// The main window's workflows: the action handlers that run them, and what the window does for them as
// their host (progress and Cancel, the questions, the errors, the status light).

#include "BackupWorkflow.h"
#include "DeleteWorkflow.h"
#include "Forms.h"
#include "MessageBox.h"
#include "RestoreWorkflow.h"
#include "ScanWorkflow.h"
#include "SelectVarsWorkflow.h"
#include "VerifyWorkflow.h"
#include "fMain.h"
#include "fOptions.h"
#include "fProgress.h"
#include "fReplaceOptions.h"
#include "fSelectVars.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProgressBar>
#include <QRadioButton>

namespace torvi {

// -- the actions ------------------------------------------------------------------------------------------

void TfmMain::acScanExecute() {
    // Each action builds a new workflow on the window's context and runs it; the workflow object
    // lasts only for the call, so workflows share nothing but the context.
    ScanWorkflow(Context()).acScanExecute();
}

void TfmMain::acBackupExecute() {
    BackupWorkflow(Context()).acBackupExecute();
}

void TfmMain::acVerifyExecute() {
    VerifyWorkflow(Context()).acVerifyExecute();
}

void TfmMain::acRestoreExecute() {
    RestoreWorkflow(Context()).acRestoreExecute();
}

void TfmMain::acDeleteExecute() {
    DeleteWorkflow(Context()).acDeleteExecute();
}

void TfmMain::acSelectVarsExecute(int NAD) {
    // The network address from the Var button is passed on unchanged.
    SelectVarsWorkflow(Context()).acSelectVarsExecute(NAD);
}

// -- progress and Cancel ----------------------------------------------------------------------------------

void TfmMain::ShowProgress(TProgressInfo Step, const TSelectedParts& Parts, const QString& Title,
                           const QString& Caption) {
    // Without a progress form this does nothing, as do MoveProgress and HideProgress.
    if (fmProgress != nullptr) {
        // The form is prepared with a list of one step.
        fmProgress->PrepareProgress({Step}, Parts);
        fmProgress->ShowForm(Title, Caption, true, TProgressBarStyle::pbstNormal);
    }
}

void TfmMain::MoveProgress(int Maximum, int Position, bool NewPercent) {
    if (fmProgress == nullptr || fmProgress->pbProgress == nullptr) {
        return;
    }
    const QProgressBar& bar = *fmProgress->pbProgress;
    // The bar is redrawn only when its range changes or NewPercent is set: with the bar already at
    // 0..100, a call with Maximum 100 and NewPercent false leaves it as it is, whatever Position
    // is.
    if (bar.maximum() != Maximum || bar.minimum() != 0 || NewPercent) {
        fmProgress->MoveBar(Maximum, Position);
    }
}

void TfmMain::HideProgress() {
    if (fmProgress != nullptr) {
        fmProgress->HideForm();
        // Hiding also clears Cancel, so the next workflow does not start as cancelled.
        fmProgress->Canceled = false;
    }
}

bool TfmMain::CancelRequested() const {
    // Without a progress form no Cancel can be requested.
    return fmProgress != nullptr && fmProgress->Canceled;
}

void TfmMain::ClearCancel() {
    if (fmProgress != nullptr) {
        fmProgress->Canceled = false;
    }
}

// -- questions and errors ---------------------------------------------------------------------------------

bool TfmMain::ConfirmBackup() {
    if (fmReplaceOptions == nullptr) {
        // Without the dialog the backup counts as declined.
        return false;
    }
    fmReplaceOptions->SetBackupMode();
    return fmReplaceOptions->exec() == QDialog::Accepted;
}

namespace {

// Shows the replace-options dialog, its mode already set, with Parts ticked; on OK, true and Parts holds
// the dialog's choice.
bool ChooseParts(TfmReplaceOptions& Options, TSelectedParts& Parts) {
    Options.SetParts(Parts);
    // On cancel, Parts keeps the value it came in with.
    if (Options.exec() != QDialog::Accepted) {
        return false;
    }
    Parts = Options.Parts();
    return true;
}

} // namespace

bool TfmMain::ChooseVerifyParts(TSelectedParts& Parts) {
    if (fmReplaceOptions == nullptr) {
        return false;
    }
    fmReplaceOptions->SetVerifyMode();
    return ChooseParts(*fmReplaceOptions, Parts);
}

bool TfmMain::ChooseRestore(const QStringList& Backups, const QStringList& Controllers, TSelectedParts& Parts,
                            TRestoreChoice& Choice) {
    TfmReplaceOptions* options = fmReplaceOptions;
    if (options == nullptr) {
        return false;
    }
    // Both lists are refilled on each call, so entries from an earlier restore do not remain.
    options->cbBackup->clear();
    options->cbTorvi->clear();
    options->cbBackup->addItems(Backups);
    options->cbTorvi->addItems(Controllers);
    options->SetReplaceMode();
    if (!ChooseParts(*options, Parts)) {
        return false;
    }
    // Replace is true whenever the restore button is not checked; Source and Target are the combo
    // texts, empty when their lists were empty.
    Choice.Replace = !options->rbRestore->isChecked();
    Choice.Source = options->cbBackup->currentText();
    Choice.Target = options->cbTorvi->currentText();
    return true;
}

void TfmMain::SelectVariables(const QString& DataFile) {
    if (fmSelectVars != nullptr) {
        fmSelectVars->XMLFile = DataFile;
        fmSelectVars->exec();
    }
}

bool TfmMain::Confirm(const QString& Question) {
    return MessageBox::Confirm(this, Question);
}

void TfmMain::ShowError(const QString& Text) {
    MessageBox::Error(this, Text);
}

// -- the window -------------------------------------------------------------------------------------------

void TfmMain::KeepResponsive() {
    // All pending events are handled here, so a click on Cancel in the progress form, or on
    // another action, is delivered while a workflow runs.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TfmMain::SetScanEnabled(bool Enabled) {
    acScan->setEnabled(Enabled);
}

void TfmMain::SetWaitCursor(bool On) {
    // Qt stacks override cursors, so each call with On must be matched by one with Off, or the
    // wait cursor stays.
    if (On) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}

bool TfmMain::DebugLogsChosen() const {
    // The choice is read from the options dialog's check box, not from the settings; false when
    // the dialog or the box does not exist.
    return fmOptions != nullptr && fmOptions->cbCreateDebugLogs != nullptr &&
           fmOptions->cbCreateDebugLogs->isChecked();
}

} // namespace torvi
