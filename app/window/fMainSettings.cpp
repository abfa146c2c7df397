// The main window's settings and the Setup exchange with the options dialog.

#include "Forms.h"
#include "MessageBox.h"
#include "Settings.h"
#include "fMain.h"
#include "fOptions.h"

#include <QTimer>

namespace torvi {

// Maps the two option flags onto the communicator: ExtraRetries gives 10 retries instead of 3,
// ExtraTimeout a wait time of 1000 instead of 200. The flags must be set in the context before
// this is called, as LoadSettings and acSetupExecute both do.
void TfmMain::ApplyCommunicatorTiming() {
    fContext->TorviComm->SetNoRetires(fContext->ExtraRetries ? 10 : 3);
    fContext->TorviComm->SetWaitTime(fContext->ExtraTimeout ? 1000 : 200);
}

void TfmMain::ReadControllerRows(const QString& CommaText, int TorviStatus, int BackupStatus) {
    // An empty comma text adds no rows; each entry becomes one row whose address NADFromText reads
    // from it, with the two statuses given and 0 between them.
    for (const QString& entry : ParseCommaText(CommaText)) {
        fTreeModel->AddControllerRow(NADFromText(entry), TorviStatus, 0, BackupStatus);
    }
}

void TfmMain::LoadSettings() {
    Settings store;
    // When no stored settings exist, the window keeps its defaults, but any problems the store
    // recorded are still shown below.
    if (store.Exists()) {
        // The window's normal rectangle, each value only when present, set in one step.
        const QRect current = geometry();
        // Each of the four values falls back to the current geometry on its own: if only Width is
        // stored, say 800, the window keeps its left, top and height and takes width 800.
        const int top = store.ReadInteger(Settings::Top).value_or(current.top());
        const int left = store.ReadInteger(Settings::Left).value_or(current.left());
        const int width = store.ReadInteger(Settings::Width).value_or(current.width());
        const int height = store.ReadInteger(Settings::Height).value_or(current.height());
        setGeometry(left, top, width, height);
        // The optional read compares equal to 1 only when a value is present and is 1, so an
        // absent entry leaves the window unmaximized. Maximizing after setGeometry keeps the
        // stored rectangle as the normal one.
        if (store.ReadInteger(Settings::Maximized) == 1) {
            setWindowState(windowState() | Qt::WindowMaximized);
        }
        vstTree->ResizeColumns();
        if (const auto small = store.ReadBool(Settings::UseSmallIcons)) {
            SetSmallIcons(*small);
        }
        if (const auto id = store.ReadString(Settings::EthernetAdapterID)) {
            fContext->EthAdapterID = *id;
        }
        fContext->DirectConnection =
            store.ReadBool(Settings::DirectConnection).value_or(fContext->DirectConnection);
        fContext->ExtraRetries = store.ReadBool(Settings::ExtraRetries).value_or(fContext->ExtraRetries);
        fContext->ExtraTimeout = store.ReadBool(Settings::ExtraTimeout).value_or(fContext->ExtraTimeout);
        // Run after both flags are read, so the communicator works with the stored retries and
        // wait time rather than those it had.
        ApplyCommunicatorTiming();
        if (const auto password = store.ReadString(Settings::Password)) {
            fContext->fPassword = *password;
        }
        // The list of new controllers is read only when the list of known ones is stored. Known
        // controllers get rows with statuses 5 and 5, new ones rows with 4 and 0, and both lists
        // also fill the context.
        if (const auto known = store.ReadString(Settings::TorviNADs)) {
            fContext->BackupTorviList = ParseCommaText(*known);
            ReadControllerRows(*known, 5, 5);
            const QString found = store.ReadString(Settings::NewNADs).value_or(QString());
            fContext->NewTorviList = ParseCommaText(found);
            ReadControllerRows(found, 4, 0);
        }
    }
    if (!store.Problems().isEmpty()) {
        // Shown once the window is up; the values concerned keep their defaults.
        const QString text =
            tr("Some settings could not be read:\n%1").arg(store.Problems().join(QLatin1Char('\n')));
        // The text is captured by value because store no longer exists when the deferred call
        // runs.
        QTimer::singleShot(0, this, [this, text] { MessageBox::Error(this, text); });
    }
}

void TfmMain::SaveSettings() {
    Settings store;
    // An empty adapter ID is first filled from the communicator's current adapter, so the stored
    // ID is never left empty when the communicator has one.
    if (fContext->EthAdapterID.isEmpty()) {
        fContext->EthAdapterID = QString::fromStdString(fContext->TorviComm->EthAdapter().ID());
    }
    store.WriteString(Settings::EthernetAdapterID, fContext->EthAdapterID);
    store.WriteBool(Settings::DirectConnection, fContext->DirectConnection);
    store.WriteBool(Settings::ExtraRetries, fContext->ExtraRetries);
    store.WriteBool(Settings::ExtraTimeout, fContext->ExtraTimeout);
    store.WriteString(Settings::Password, fContext->fPassword);
    store.WriteString(Settings::TorviNADs, FormatCommaText(fContext->BackupTorviList));
    store.WriteString(Settings::NewNADs, FormatCommaText(fContext->NewTorviList));
    store.WriteBool(Settings::UseSmallIcons, fUseSmallIcons);
    // The normal geometry is stored rather than the current one, so a maximized window saves the
    // rectangle it returns to; the maximized state is written on its own.
    const QRect normal = normalGeometry();
    store.WriteInteger(Settings::Top, normal.top());
    store.WriteInteger(Settings::Left, normal.left());
    store.WriteInteger(Settings::Width, normal.width());
    store.WriteInteger(Settings::Height, normal.height());
    store.WriteBool(Settings::Maximized, isMaximized());
    // Every value is written whatever changed; when saving fails, the store's problems are shown
    // and nothing is retried.
    if (!store.Save()) {
        MessageBox::Error(this, store.Problems().join(QLatin1Char('\n')));
    }
}

void TfmMain::acSetupExecute() {
    // No dialog opens while a workflow runs, so the communicator is never changed under it; this
    // path also skips saving.
    if (fWorkflowRunning || fmOptions == nullptr) {
        return;
    }
    fmOptions->DirectConnection = fContext->DirectConnection;
    fmOptions->EthernetAdapterID = fContext->EthAdapterID;
    fmOptions->ExtraRetries = fContext->ExtraRetries;
    fmOptions->ExtraTimeout = fContext->ExtraTimeout;
    fmOptions->Password = fContext->fPassword;
    fmOptions->UseSmallIcons = fUseSmallIcons;
    if (fmOptions->exec() == QDialog::Accepted) {
        // The icon size changes first so the Var buttons are laid out for the new row height.
        SetSmallIcons(fmOptions->UseSmallIcons);
        vstTree->LayoutVarButtons();
        fContext->fPassword = fmOptions->Password;
        fContext->EthAdapterID = fmOptions->EthernetAdapterID;
        fContext->DirectConnection = fmOptions->DirectConnection;
        fContext->TorviComm->EthAdapter().SetByID(fContext->EthAdapterID.toStdString());
        fContext->TorviComm->SetDirectConnection(fContext->DirectConnection);
        // The debug-log choice goes only to the communicator; it is neither kept in the context
        // nor saved.
        fContext->TorviComm->SetLogToFile(fmOptions->CreateDebugLogs);
        // The communicator receives a hash of the password, not its text.
        fContext->TorviComm->SetPasswordCRC(PasswordHash(fContext->fPassword.toStdString(), 0));
        fContext->ExtraRetries = fmOptions->ExtraRetries;
        fContext->ExtraTimeout = fmOptions->ExtraTimeout;
        ApplyCommunicatorTiming();
    }
    // Runs also when the dialog is cancelled, so the current settings are written either way.
    SaveSettings();
}

} // namespace torvi
