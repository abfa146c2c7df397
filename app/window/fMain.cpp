/*
 * Builds the main window and runs its commands. The constructor renders the status lights, creates
 * the actions, lays out the banner, the tree, a right panel of picture buttons and a bottom button
 * row, centres the window, sets up the communicator on the workflow context and then loads the
 * settings. Every button follows the enabled state of one action, and ActionList1Update sets those
 * states from whether a workflow runs and whether any row is ticked. Scan, backup, verify,
 * restore, delete and the Var buttons go through RunWorkflow, which runs one workflow at a time,
 * reports exceptions and carries out a close that closeEvent held back.
 */
#include "fMain.h"

#include "Forms.h"
#include "MessageBox.h"
#include "PictureButton.h"
#include "StatusDelegate.h"
#include "fAbout.h"
#include "fHelp.h"
#include "fProgress.h"
#include "uFileUtils.h"

#include <exception>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace torvi {

namespace {

// The size the window opens with, also the width the banner is rendered at.
constexpr int DesignWidth = 746;
constexpr int DesignHeight = 521;
// Picture sizes and default row heights of the large and small icon modes; the status lights and
// button pictures always use the large size.
constexpr int LargeIconSize = 64;
constexpr int SmallIconSize = 24;

// A button that triggers the action and is enabled exactly while the action is.
void BindToAction(QAbstractButton* button, QAction* action) {
    // The state is copied once here because changed only reports later changes.
    button->setEnabled(action->isEnabled());
    QObject::connect(button, &QAbstractButton::clicked, action, &QAction::trigger);
    // changed fires on any change of the action, so the lambda reads isEnabled again each time;
    // the button as context ends the connection when the button goes.
    QObject::connect(action, &QAction::changed, button,
                     [button, action] { button->setEnabled(action->isEnabled()); });
}

QPushButton* BottomButton(QAction* action, const char* name, QWidget* parent) {
    auto* button = new QPushButton(action->text(), parent);
    button->setObjectName(QString::fromLatin1(name));
    // 25 high fills the 41-pixel bottom panel exactly: 41 - 8 - 8 = 25.
    button->setFixedSize(75, 25);
    BindToAction(button, action);
    return button;
}

} // namespace

TfmMain::TfmMain(QWidget* parent)
    : QMainWindow(parent), fTreeModel(new ControllerTreeModel(this)),
      fContext(std::make_unique<WorkflowContext>(*this, *fTreeModel)), ilStates(LargeIconSize),
      ilStatesSmall(SmallIconSize) {
    setObjectName(QStringLiteral("fmMain"));
    // The large state pictures and the Var button offsets of large icons.
    ilStateImgs = &ilStates;
    fUseSmallIcons = false;
    btnVarTopOffset = 20;
    btnVarLeftOffset = 0;
    // The status lights.
    fLEDRed = RenderPicture(QStringLiteral("led-red"), LargeIconSize);
    fLEDGreen = RenderPicture(QStringLiteral("led-green"), LargeIconSize);
    fLEDGray = RenderPicture(QStringLiteral("led-gray"), LargeIconSize);
    // The caption: the application title and the three-part version.
    setWindowTitle(QString::fromLatin1(ApplicationTitle) + QStringLiteral(" v") + GetVersionString(3));

    // Actions first: the layout takes its button captions from them and binds the buttons to them.
    CreateActions();
    CreateLayout();
    // Centred by the design size: a 1920x1040 work area at (0,0) gives move(587, 259).
    resize(DesignWidth, DesignHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.left() + (available.width() - DesignWidth) / 2,
             available.top() + (available.height() - DesignHeight) / 2);
    }

    // The communicator (the context starts with the default settings and no row worked on) keeps the adapter
    // it chose itself while no adapter is chosen; it processes the window's messages while it waits for an
    // answer.
    fContext->TorviComm = std::make_unique<TCommunicator>();
    // The communicator calls the pump in every wait; the window's messages are processed at most once a
    // millisecond, so a fast run of exchanges is not slowed by event processing that finds nothing to do.
    fContext->TorviComm->SetMessagePump([lastPump = QElapsedTimer()]() mutable {
        // The lambda is mutable so the timer lives across calls; an unstarted timer lets the first
        // call through, later ones only once 1,000,000 ns have passed.
        if (lastPump.isValid() && lastPump.nsecsElapsed() < 1'000'000)
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        lastPump.start();
    });
    // These come from the context's values as they stand now, before LoadSettings runs.
    fContext->TorviComm->EthAdapter().SetByID(fContext->EthAdapterID.toStdString());
    fContext->TorviComm->SetDirectConnection(fContext->DirectConnection);
    fContext->TorviComm->SetWaitTime(200);
    fContext->TorviComm->SetNoRetires(3);

    // The settings.
    LoadSettings();

    // Sets the actions for the state after loading: no workflow running, so ticked rows alone
    // decide the row commands.
    ActionList1Update();
}

TfmMain::~TfmMain() {
    // The dialogs are children of this window, so Qt deletes them after this body.
    SaveSettings();
    // The view's buttons refer to rows of the model; the view goes first.
    delete vstTree;
    vstTree = nullptr;
}

void TfmMain::CreateActions() {
    // Actions are children of the window and are deleted with it.
    const auto make = [this](QAction*& action, const char* name, const QString& caption) {
        action = new QAction(caption, this);
        action->setObjectName(QString::fromLatin1(name));
    };
    make(acScan, "acScan", tr("Scan"));
    make(acBackup, "acBackup", tr("Backup"));
    make(acSetup, "acSetup", tr("Setup"));
    make(acAbout, "acAbout", tr("About"));
    make(acClose, "acClose", tr("Close"));
    make(acRestore, "acRestore", tr("Restore"));
    make(acVerify, "acVerify", tr("Verify"));
    make(acDelete, "acDelete", tr("Delete"));
    make(acSelectVars, "acSelectVars", tr("Select vars"));
    make(acHelp, "acHelp", tr("Help"));

    // These five can touch the communicator and the rows, so they go through RunWorkflow; setup,
    // about, help and close are connected directly.
    connect(acScan, &QAction::triggered, this, [this] { RunWorkflow([this] { acScanExecute(); }); });
    connect(acBackup, &QAction::triggered, this, [this] { RunWorkflow([this] { acBackupExecute(); }); });
    connect(acVerify, &QAction::triggered, this, [this] { RunWorkflow([this] { acVerifyExecute(); }); });
    connect(acRestore, &QAction::triggered, this, [this] { RunWorkflow([this] { acRestoreExecute(); }); });
    connect(acDelete, &QAction::triggered, this, [this] { RunWorkflow([this] { acDeleteExecute(); }); });
    connect(acSetup, &QAction::triggered, this, &TfmMain::acSetupExecute);
    connect(acAbout, &QAction::triggered, this, &TfmMain::acAboutExecute);
    connect(acHelp, &QAction::triggered, this, &TfmMain::acHelpExecute);
    connect(acClose, &QAction::triggered, this, &TfmMain::acCloseExecute);
}

void TfmMain::CreateLayout() {
    auto* client = new QWidget(this);
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Banner, stretched, and a 1 px gray line under it.
    auto* banner = new QLabel(client);
    banner->setObjectName(QStringLiteral("imBanner"));
    // Fixed height with scaled contents stretches the 746x27 rendering over the window's width;
    // the explicit minimum width replaces the one the label would take from its pixmap, so the
    // window can be narrower than the banner.
    banner->setFixedHeight(27);
    banner->setScaledContents(true);
    banner->setPixmap(RenderPicture(QStringLiteral("banner"), QSize(DesignWidth, 27)));
    banner->setMinimumWidth(1);
    column->addWidget(banner);
    auto* line = new QFrame(client);
    line->setFixedHeight(1);
    // Filled with a gray Window colour, the 1-pixel frame shows as a line.
    line->setAutoFillBackground(true);
    QPalette gray = line->palette();
    gray.setColor(QPalette::Window, Qt::gray);
    line->setPalette(gray);
    column->addWidget(line);

    // The tree and the right panel.
    auto* middle = new QHBoxLayout();
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    vstTree = new ControllerTreeView(client);
    vstTree->setObjectName(QStringLiteral("vstTree"));
    vstTree->SetTreeModel(fTreeModel);
    vstTree->Delegate()->SetImageList(ilStateImgs);
    vstTree->SetVarButtonOffsets(btnVarTopOffset, btnVarLeftOffset);
    QFont treeFont(QStringLiteral("Tahoma"));
    treeFont.setPointSize(16);
    vstTree->setFont(treeFont);
    QFont headerFont(QStringLiteral("Tahoma"));
    headerFont.setPointSize(8);
    vstTree->header()->setFont(headerFont);
    vstTree->SetDefaultRowHeight(LargeIconSize);
    middle->addWidget(vstTree, 1);
    // The Var button passes its row's NAD into the workflow.
    connect(vstTree, &ControllerTreeView::VarButtonClicked, this,
            [this](int NAD) { RunWorkflow([this, NAD] { acSelectVarsExecute(NAD); }); });
    // Ticking or unticking a row enables or disables the row commands.
    connect(fTreeModel, &ControllerTreeModel::CheckStatesChanged, this, &TfmMain::ActionList1Update);

    auto* right = new QWidget(client);
    right->setObjectName(QStringLiteral("pnlRight"));
    // 101 = the 89-pixel buttons plus 6-pixel margins on both sides.
    right->setFixedWidth(101);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(6, 6, 6, 6);
    rightColumn->setSpacing(6);
    const auto pictureButton = [right](QAction* action, const char* name, const char* picture) {
        const QString enabled = QStringLiteral("button-%1").arg(QLatin1String(picture));
        auto* button =
            new PictureButton(action->text(), RenderPicture(enabled, LargeIconSize),
                              RenderPicture(enabled + QStringLiteral("-disabled"), LargeIconSize), right);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(89, 89);
        BindToAction(button, action);
        return button;
    };
    btnBackup = pictureButton(acBackup, "btnBackup", "backup");
    btnVerify = pictureButton(acVerify, "btnVerify", "verify");
    btnRestore = pictureButton(acRestore, "btnRestore", "restore");
    rightColumn->addWidget(btnBackup);
    rightColumn->addWidget(btnVerify);
    rightColumn->addWidget(btnRestore);
    rightColumn->addSpacing(8);
    rightColumn->addWidget(new QLabel(tr("Status:"), right));
    imStatus = new QLabel(right);
    imStatus->setObjectName(QStringLiteral("imStatus"));
    imStatus->setFixedSize(LargeIconSize, LargeIconSize);
    imStatus->setPixmap(fLEDGray);
    rightColumn->addWidget(imStatus, 0, Qt::AlignHCenter);
    rightColumn->addStretch(1);
    middle->addWidget(right);
    column->addLayout(middle, 1);

    // The bottom panel.
    auto* bottom = new QWidget(client);
    bottom->setObjectName(QStringLiteral("pnlBottom"));
    bottom->setFixedHeight(41);
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    btnScan = BottomButton(acScan, "btnScan", bottom);
    btnDelete = BottomButton(acDelete, "btnDelete", bottom);
    btnSetup = BottomButton(acSetup, "btnSetup", bottom);
    btnHelp = BottomButton(acHelp, "btnHelp", bottom);
    btnAbout = BottomButton(acAbout, "btnAbout", bottom);
    btnClose = BottomButton(acClose, "btnClose", bottom);
    row->addWidget(btnScan);
    row->addWidget(btnDelete);
    row->addStretch(1);
    row->addWidget(btnSetup);
    row->addWidget(btnHelp);
    row->addWidget(btnAbout);
    row->addWidget(btnClose);
    column->addWidget(bottom);

    setCentralWidget(client);
}

// Values other than the three lights are ignored and leave fStatusLED as it was.
void TfmMain::SetStatusLED(int State) {
    const QPixmap* picture = State == ledGray    ? &fLEDGray
                             : State == ledGreen ? &fLEDGreen
                             : State == ledRed   ? &fLEDRed
                                                 : nullptr;
    if (picture == nullptr) {
        return;
    }
    fStatusLED = State;
    imStatus->setPixmap(*picture);
}

void TfmMain::SetSmallIcons(bool Small) {
    // Updates stay off while list, font, offsets and row height change, so the tree is not redrawn
    // half switched. Small: 8-point font, offsets 22 and 20, rows 24 high; large: 16-point, 20 and
    // 0, 64 high.
    vstTree->setUpdatesEnabled(false);
    ilStateImgs = Small ? &ilStatesSmall : &ilStates;
    vstTree->Delegate()->SetImageList(ilStateImgs);
    QFont font = vstTree->font();
    font.setPointSize(Small ? 8 : 16);
    vstTree->setFont(font);
    btnVarTopOffset = Small ? 22 : 20;
    btnVarLeftOffset = Small ? 20 : 0;
    vstTree->SetVarButtonOffsets(btnVarTopOffset, btnVarLeftOffset);
    vstTree->SetDefaultRowHeight(Small ? SmallIconSize : LargeIconSize);
    vstTree->setUpdatesEnabled(true);
    fUseSmallIcons = Small;
    // The delegate is not told of the new list, so the viewport is redrawn explicitly.
    vstTree->viewport()->update();
}

void TfmMain::ActionList1Update() {
    // While a workflow runs only About, Close and Help stay usable; Restore, Backup, Verify and
    // Delete also need a ticked row.
    const bool idle = !fWorkflowRunning;
    const bool ticked = fTreeModel != nullptr && fTreeModel->AnyChecked();
    acRestore->setEnabled(idle && ticked);
    acBackup->setEnabled(idle && ticked);
    acVerify->setEnabled(idle && ticked);
    acDelete->setEnabled(idle && ticked);
    acScan->setEnabled(idle);
    acSetup->setEnabled(idle);
    acSelectVars->setEnabled(idle);
    acAbout->setEnabled(true);
    acClose->setEnabled(true);
    acHelp->setEnabled(true);
    if (vstTree != nullptr) {
        // Var buttons are locked for the same span.
        vstTree->SetVarButtonsLocked(fWorkflowRunning);
    }
}

bool TfmMain::RunWorkflow(const std::function<void()>& Work) {
    // The communicator's pump processes the window's events during its waits, so a click can
    // arrive while a workflow is running; it is refused and false returned.
    if (fWorkflowRunning) {
        return false;
    }
    fWorkflowRunning = true;
    ActionList1Update();
    try {
        Work();
    } catch (const std::exception& error) {
        // On an error the progress window is hidden and the communicator's progress callback
        // replaced by an empty one before the message is shown.
        if (fmProgress != nullptr) {
            fmProgress->HideForm();
        }
        fContext->TorviComm->SetOnProgress({});
        MessageBox::Error(
            this, tr("The operation was stopped by an error:\n%1").arg(QString::fromUtf8(error.what())));
    }
    // Reached after success and after a caught error alike, re-enabling the actions.
    fWorkflowRunning = false;
    ActionList1Update();
    // A close asked for during the workflow is carried out now; with the flag cleared, closeEvent
    // lets it through.
    if (fCloseRequested) {
        fCloseRequested = false;
        close();
    }
    return true;
}

void TfmMain::closeEvent(QCloseEvent* event) {
    // Any close during a workflow (title bar, Close action, stop signal) only sets the context's
    // and the progress window's cancel flags and is ignored; RunWorkflow closes afterwards.
    if (fWorkflowRunning) {
        // The running workflow still uses the communicator and the rows: it is cancelled, and the window
        // closes once it has ended.
        fCloseRequested = true;
        fContext->fOperationCanceled = true;
        if (fmProgress != nullptr) {
            fmProgress->Canceled = true;
        }
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TfmMain::acCloseExecute() {
    // Goes through closeEvent like any other close.
    close();
}

namespace {

// Shows a dialog modal to the main window without waiting for it to close. Help and About can be opened
// while a workflow runs (its waits keep the window's events going); a dialog that waited in a loop of its
// own would hold the workflow until it closed.
void ShowWithoutWaiting(QDialog& Dialog) {
    // An open dialog is brought to the front rather than opened again.
    if (Dialog.isVisible()) {
        Dialog.raise();
        Dialog.activateWindow();
        return;
    }
    // QDialog::open shows it window-modal and returns at once.
    Dialog.open();
}

} // namespace

void TfmMain::acHelpExecute() {
    if (fmHelp == nullptr) {
        return;
    }
    // The help file is Readme.txt beside the executable, set again before each showing.
    fmHelp->HelpFile = QCoreApplication::applicationDirPath() + QStringLiteral("/Readme.txt");
    ShowWithoutWaiting(*fmHelp);
}

void TfmMain::acAboutExecute() {
    if (fmAbout != nullptr) {
        ShowWithoutWaiting(*fmAbout);
    }
}

} // namespace torvi
