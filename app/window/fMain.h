#pragma once

// TfmMain: the program's main window. It owns the communicator, keeps the settings, shows the controller
// tree and the status light, and starts every workflow from its actions; it is the host the workflows
// report to (WorkflowHost), through the progress, replace-options and variable-selection dialogs and
// message boxes. Only one workflow runs at a time: while one runs, the actions that would start another
// (and Setup, which would change the communicator under it) are disabled, and closing the window waits
// for the workflow to end.

#include "ControllerTreeModel.h"
#include "ControllerTreeView.h"
#include "Pictures.h"
#include "WorkflowContext.h"
#include "WorkflowHost.h"
#include "uCommunication.h"

#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPixmap>
#include <QStringList>

class QAction;
class QLabel;
class QPushButton;

namespace torvi {

class PictureButton;

class TfmMain : public QMainWindow, public WorkflowHost {
    Q_OBJECT

public:
    // FormCreate: pictures, caption, empty tree, communicator, settings.
    explicit TfmMain(QWidget* parent = nullptr);
    // FormDestroy: writes the settings; the rows and the communicator go with the window.
    ~TfmMain() override;

    // -- settings -----------------------------------------------------------------------------------------

    void LoadSettings();
    void SaveSettings();

    // -- status light and icons ---------------------------------------------------------------------------

    // ledGray, ledGreen or ledRed; any other value changes nothing.
    void SetStatusLED(int State) override;
    int StatusLED() const { return fStatusLED; }
    void SetSmallIcons(bool Small);

    // -- actions ------------------------------------------------------------------------------------------

    void acSetupExecute();
    void acCloseExecute();
    // Help and About show their dialogs modal to the window but return at once: a workflow that runs
    // meanwhile goes on while they are open.
    void acHelpExecute();
    void acAboutExecute();
    // Enables the actions by the rule: Backup, Verify, Restore and Delete while at least one row is
    // ticked; Scan, Setup and Select vars always; Help, About and Close always, also during a workflow.
    // While a workflow runs, all but Help, About and Close are disabled.
    void ActionList1Update();

    // The workflows (each in a class of its own); called through RunWorkflow by their actions.
    void acScanExecute();
    void acBackupExecute();
    void acVerifyExecute();
    void acRestoreExecute();
    void acDeleteExecute();
    // For the row whose Var button carries that network address.
    void acSelectVarsExecute(int NAD);

    // Runs Work as the one running workflow; false, without running it, while another one runs. An
    // error that escapes Work is shown in a message box.
    bool RunWorkflow(const std::function<void()>& Work);
    bool WorkflowRunning() const { return fWorkflowRunning; }

    // -- the controller tree ------------------------------------------------------------------------------

    ControllerTreeModel& Tree() { return *fTreeModel; }

    // What the workflows work with: the communicator, the connection settings, the chosen parts, the row
    // being worked on, the lists of known controllers.
    WorkflowContext& Context() { return *fContext; }

    // Small icons are in use (24 px rows), else large ones (64 px).
    bool UseSmallIcons() const { return fUseSmallIcons; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // -- what the window does for the workflows (WorkflowHost) -------------------------------------------

    void ShowProgress(TProgressInfo Step, const TSelectedParts& Parts, const QString& Title,
                      const QString& Caption) override;
    void MoveProgress(int Maximum, int Position, bool NewPercent) override;
    void HideProgress() override;
    bool CancelRequested() const override;
    void ClearCancel() override;
    bool ConfirmBackup() override;
    bool ChooseVerifyParts(TSelectedParts& Parts) override;
    bool ChooseRestore(const QStringList& Backups, const QStringList& Controllers, TSelectedParts& Parts,
                       TRestoreChoice& Choice) override;
    void SelectVariables(const QString& DataFile) override;
    bool Confirm(const QString& Question) override;
    void ShowError(const QString& Text) override;
    void KeepResponsive() override;
    void SetScanEnabled(bool Enabled) override;
    void SetWaitCursor(bool On) override;
    bool DebugLogsChosen() const override;

    void CreateActions();
    void CreateLayout();
    void ApplyCommunicatorTiming();
    void ReadControllerRows(const QString& CommaText, int TorviStatus, int BackupStatus);

    bool fUseSmallIcons = false;
    const StateImageList* ilStateImgs = nullptr;
    int btnVarTopOffset = 20;
    int btnVarLeftOffset = 0;

    // Widgets and actions; tests reach them by their object names.
    QAction* acScan = nullptr;
    QAction* acBackup = nullptr;
    QAction* acSetup = nullptr;
    QAction* acAbout = nullptr;
    QAction* acClose = nullptr;
    QAction* acRestore = nullptr;
    QAction* acVerify = nullptr;
    QAction* acDelete = nullptr;
    QAction* acSelectVars = nullptr;
    QAction* acHelp = nullptr;

    ControllerTreeView* vstTree = nullptr;
    QLabel* imStatus = nullptr;
    PictureButton* btnBackup = nullptr;
    PictureButton* btnVerify = nullptr;
    PictureButton* btnRestore = nullptr;
    QPushButton* btnScan = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnSetup = nullptr;
    QPushButton* btnHelp = nullptr;
    QPushButton* btnAbout = nullptr;
    QPushButton* btnClose = nullptr;

    // The rows (a child of the window), then the context of the workflows on them.
    ControllerTreeModel* fTreeModel = nullptr;
    std::unique_ptr<WorkflowContext> fContext;
    StateImageList ilStates;
    StateImageList ilStatesSmall;
    QPixmap fLEDRed;
    QPixmap fLEDGreen;
    QPixmap fLEDGray;
    int fStatusLED = 0;
    bool fWorkflowRunning = false;
    bool fCloseRequested = false;
};

} // namespace torvi
