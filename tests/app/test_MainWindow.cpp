// The main window: start-up, caption and status light, the settings it reads and writes (first start,
// round trip, maximised window, the network address lists, bad values, an unwritable store), the Setup
// exchange, the rule that enables the actions, one workflow at a time, small and large icons, and a
// picture of the window with rows in several states written to the build folder.

#include "AppTest.h"
#include "Forms.h"
#include "MessageBox.h"
#include "PictureButton.h"
#include "Settings.h"
#include "StatusDelegate.h"
#include "fAbout.h"
#include "fHelp.h"
#include "fMain.h"
#include "fOptions.h"
#include "fProgress.h"
#include "fReplaceOptions.h"
#include "fSelectVars.h"
#include "uEthernetUtils.h"
#include "uFileUtils.h"

#include <stdexcept>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace torvi;
using torvi::test::AdapterPlatformScope;
using torvi::test::ClearSettings;
using torvi::test::SettingsFile;
using torvi::test::TwoAdapters;
using torvi::test::WhenShown;
using torvi::test::WriteSettings;

namespace {

// Opens a new QSettings on the INI file for every call, so it reads what is on disk at that
// moment, for example just after a window was destroyed and saved. A key that was never written
// gives an invalid QVariant, which is how a key written with an empty value is told apart from a
// missing one.
QVariant Stored(const QString& name) {
    return QSettings(SettingsFile(), QSettings::IniFormat).value(name);
}

// Collects the NAD of each row in row order, so a comparison with a list checks both which
// controllers got rows and the order the rows were built in.
QList<int> RowNADs(TfmMain& main) {
    QList<int> nads;
    for (int row = 0; row < main.Tree().rowCount(); ++row) {
        nads << main.Tree().Node(row)->NAD();
    }
    return nads;
}

} // namespace

// Every test starts without a settings file (init) and ends with the global forms destroyed
// (cleanup). The adapter platform set up in initTestCase stays in place for all tests. The tests
// expect a first start to pick "eth7", and the Setup box's adapter list to hold "lo" at index 1.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // Held in a member for the whole test case, so every window built by any test sees the same
    // two adapters; reset in cleanupTestCase.
    void initTestCase() { fAdapters = std::make_unique<AdapterPlatformScope>(TwoAdapters()); }
    void cleanupTestCase() { fAdapters.reset(); }
    // Tests such as the first-start one depend on this, since they check at their start that no
    // settings file exists yet.
    void init() { ClearSettings(); }
    // Resets the globals made by CreateForms. Tests that only build a local TfmMain leave nothing
    // for this to do.
    void cleanup() { DestroyForms(); }

    void StartUpCreatesTheSevenWindowsOnce() {
        CreateForms();
        // All seven global form pointers must be set after one CreateForms call.
        QVERIFY(fmMain && fmAbout && fmOptions && fmReplaceOptions && fmProgress && fmSelectVars && fmHelp);
        // The dialogs belong to the main window, in the order they were created.
        const QObjectList& children = fmMain->children();
        // QObject::indexOf gives -1 for an object that is not a direct child of the main window;
        // otherwise it gives its position in the children list.
        QList<qsizetype> order;
        for (QObject* dialog : std::initializer_list<QObject*>{fmAbout, fmOptions, fmReplaceOptions,
                                                               fmProgress, fmSelectVars, fmHelp}) {
            order << children.indexOf(dialog);
        }
        QVERIFY(!order.contains(-1));
        // Children are appended as they get their parent, so ascending positions mean the dialogs
        // were parented in the listed order.
        QVERIFY(std::is_sorted(order.begin(), order.end()));
        QCOMPARE(fmMain->windowTitle(), QString("TorviBackup v") + GetVersionString(3));
        QVERIFY(!fmProgress->isVisible());
        DestroyForms();
        // DestroyForms must also reset the globals to null, not just delete the windows.
        QCOMPARE(fmMain, nullptr);
        QCOMPARE(fmOptions, nullptr);
    }

    // The window lives in its own block so that its destructor writes the settings; the checks
    // after the block read that file.
    void FirstStartDefaultsAndTheStoreWrittenOnClose() {
        QVERIFY(!QFile::exists(SettingsFile()));
        QString chosenAdapter;
        {
            TfmMain main;
            // The default size on first start is 746 by 521 and the window is not maximised. Large
            // icons mean a row height of 64.
            QCOMPARE(main.size(), QSize(746, 521));
            QVERIFY(!main.isMaximized());
            QVERIFY(!main.UseSmallIcons());
            QCOMPARE(main.findChild<ControllerTreeView*>(QStringLiteral("vstTree"))->DefaultRowHeight(), 64);
            QVERIFY(!main.Context().DirectConnection);
            QVERIFY(!main.Context().ExtraRetries && !main.Context().ExtraTimeout);
            QVERIFY(main.Context().EthAdapterID.isEmpty());
            // Without the extra options the communicator gets 3 retries and a wait time of 200.
            QCOMPARE(main.Context().TorviComm->NoRetires(), 3);
            QCOMPARE(main.Context().TorviComm->WaitTime(), 200);
            QVERIFY(main.Context().fPassword.isEmpty());
            QCOMPARE(main.Tree().rowCount(), 0);
            QVERIFY(main.Context().fSelectedParts.Kernel && main.Context().fSelectedParts.Program &&
                    main.Context().fSelectedParts.Data.EE && main.Context().fSelectedParts.Data.Retentive &&
                    main.Context().fSelectedParts.WriteToEE);
            QVERIFY(!main.Context().fSelectedParts.Data.Other);
            QCOMPARE(main.Context().CurrentNodeIndex(), -1);
            QCOMPARE(main.Context().CurrentColumn(), -1);
            QCOMPARE(main.StatusLED(), 0);
            // The context's adapter ID stays empty, but the communicator has still picked an
            // adapter from the two on offer; the destructor must store that choice.
            chosenAdapter = QString::fromStdString(main.Context().TorviComm->EthAdapter().ID());
            QCOMPARE(chosenAdapter, QString("eth7"));
        }
        QVERIFY(QFile::exists(SettingsFile()));
        QCOMPARE(Stored("EthernetAdapterID").toString(), chosenAdapter);
        QCOMPARE(Stored("DirectConnection").toString(), QString("0"));
        QCOMPARE(Stored("ExtraRetries").toString(), QString("0"));
        QCOMPARE(Stored("ExtraTimeout").toString(), QString("0"));
        QCOMPARE(Stored("UseSmallIcons").toString(), QString("0"));
        QCOMPARE(Stored("Maximized").toString(), QString("0"));
        QCOMPARE(Stored("Width").toInt(), 746);
        QCOMPARE(Stored("Height").toInt(), 521);
        // isValid shows the key was written even though there are no rows; the next check shows
        // its value is empty.
        QVERIFY(Stored("TorviNADs").isValid());
        QCOMPARE(Stored("TorviNADs").toString(), QString());
    }

    // A first window sets values and saves them on destruction; a second window reads them back.
    // The password holds a comma, a space and quotes to check that they survive the INI round
    // trip.
    void SettingsRoundTrip() {
        {
            TfmMain main;
            main.setGeometry(40, 60, 700, 480);
            main.Context().EthAdapterID = "lo";
            main.Context().DirectConnection = true;
            main.Context().ExtraRetries = true;
            main.Context().ExtraTimeout = false;
            main.Context().fPassword = "p,w \"x\"";
            main.SetSmallIcons(true);
            main.Context().BackupTorviList = QStringList{"3", "7"};
            main.Context().NewTorviList = QStringList{"9"};
        }
        // The known list is stored as "3,7", joined with commas. The new list is kept under its
        // own key.
        QCOMPARE(Stored("TorviNADs").toString(), QString("3,7"));
        QCOMPARE(Stored("DirectConnection").toString(), QString("1"));
        TfmMain main;
        QCOMPARE(main.geometry(), QRect(40, 60, 700, 480));
        QCOMPARE(main.Context().EthAdapterID, QString("lo"));
        QVERIFY(main.Context().DirectConnection);
        QVERIFY(main.Context().ExtraRetries);
        QVERIFY(!main.Context().ExtraTimeout);
        // ExtraRetries raises the retries from 3 to 10. With ExtraTimeout off, the wait time stays
        // at 200.
        QCOMPARE(main.Context().TorviComm->NoRetires(), 10);
        QCOMPARE(main.Context().TorviComm->WaitTime(), 200);
        QCOMPARE(main.Context().fPassword, QString("p,w \"x\""));
        QVERIFY(main.UseSmallIcons());
        QCOMPARE(main.findChild<ControllerTreeView*>(QStringLiteral("vstTree"))->DefaultRowHeight(), 24);
        QCOMPARE(main.Context().BackupTorviList, (QStringList{"3", "7"}));
        QCOMPARE(main.Context().NewTorviList, (QStringList{"9"}));
        // Known controllers idle, new ones new without a backup.
        QCOMPARE(RowNADs(main), (QList<int>{3, 7, 9}));
        // Known rows expect TorviStatus 5, BackupStatus 5 and image 1. The new row expects 4, 0
        // and 4. No row has been tested yet, and every row starts ticked.
        for (int row = 0; row < 3; ++row) {
            const TNodeData* node = main.Tree().Node(row);
            const bool isNew = row == 2;
            QCOMPARE(node->TorviStatus, isNew ? 4 : 5);
            QCOMPARE(node->CompareStatus, 0);
            QCOMPARE(node->BackupStatus, isNew ? 0 : 5);
            QCOMPARE(node->TorviImage, isNew ? 4 : 1);
            QVERIFY(!node->Torvi->StatusTested());
            QVERIFY(main.Tree().IsChecked(row));
        }
        // Loading passes nothing to the communicator but its timing.
        QCOMPARE(main.Context().TorviComm->PasswordCRC(), std::uint16_t(0));
        QVERIFY(!main.Context().TorviComm->DirectConnection());
    }

    // With only ExtraTimeout set, the wait time is 1000 and the retries stay at 3. Together with
    // the round trip this covers retries 3 or 10 and waits 200 or 1000.
    void ExtraTimeoutSetsTheLongReplyTime() {
        WriteSettings("[General]\nExtraTimeout=1\nExtraRetries=0\n");
        TfmMain main;
        QCOMPARE(main.Context().TorviComm->WaitTime(), 1000);
        QCOMPARE(main.Context().TorviComm->NoRetires(), 3);
    }

    // Saved while maximised, Left, Top, Width and Height must still be the normal rectangle 30,
    // 50, 720, 500, not the maximised size. On reload the maximised state is set before show, and
    // that same rectangle comes back as normalGeometry.
    void MaximizedWindowKeepsItsNormalRectangle() {
        {
            TfmMain main;
            main.setGeometry(30, 50, 720, 500);
            main.showMaximized();
            // Waits until the window is exposed so that the maximise has taken effect before the
            // destructor saves.
            QVERIFY(QTest::qWaitForWindowExposed(&main));
            QVERIFY(main.isMaximized());
        }
        QCOMPARE(Stored("Maximized").toString(), QString("1"));
        QCOMPARE(Stored("Left").toInt(), 30);
        QCOMPARE(Stored("Top").toInt(), 50);
        QCOMPARE(Stored("Width").toInt(), 720);
        QCOMPARE(Stored("Height").toInt(), 500);
        TfmMain main;
        QVERIFY(main.windowState().testFlag(Qt::WindowMaximized));
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QCOMPARE(main.normalGeometry(), QRect(30, 50, 720, 500));
    }

    // Only the exact value "1" maximises; "0", "2" and "-1" all give a normal window.
    void MaximizedOnlyForOne_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("2") << QByteArray("2") << false;
        QTest::newRow("-1") << QByteArray("-1") << false;
    }

    void MaximizedOnlyForOne() {
        QFETCH(QByteArray, value);
        QFETCH(bool, maximized);
        WriteSettings("[General]\nMaximized=" + value + "\n");
        TfmMain main;
        QCOMPARE(main.windowState().testFlag(Qt::WindowMaximized), maximized);
    }

    // An entry that is not a number gives a row with NAD 0 but stays as text in the known list.
    // Quoted values read as comma lists. New NADs make no rows when there is no TorviNADs key, but
    // they do when the key exists with an empty value.
    void NADListsMakeRows_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QList<int>>("nads");
        QTest::addColumn<QStringList>("known");
        QTest::newRow("entries that are no numbers give 0")
            << QByteArray("TorviNADs=3,x,7") << QList<int>{3, 0, 7} << QStringList{"3", "x", "7"};
        QTest::newRow("new ones follow the known ones") << QByteArray("TorviNADs=\"5,1\"\nNewNADs=\"12,2\"")
                                                        << QList<int>{5, 1, 12, 2} << QStringList{"5", "1"};
        QTest::newRow("new ones without known ones give no rows")
            << QByteArray("NewNADs=4") << QList<int>{} << QStringList{};
        QTest::newRow("empty known list")
            << QByteArray("TorviNADs=\nNewNADs=6") << QList<int>{6} << QStringList{};
    }

    void NADListsMakeRows() {
        QFETCH(QByteArray, ini);
        QFETCH(QList<int>, nads);
        QFETCH(QStringList, known);
        // Each row of data is written under [General] before the window is built, so the
        // constructor reads it.
        WriteSettings("[General]\n" + ini + "\n");
        TfmMain main;
        QCOMPARE(RowNADs(main), nads);
        QCOMPARE(main.Context().BackupTorviList, known);
    }

    // Both bad values are named in quotes in the message. ExtraRetries falls back to off, while
    // the valid Password line is still read. The answer is armed first, and QTRY_VERIFY keeps the
    // event loop running until the message has been shown after the constructor.
    void AValueOfTheWrongKindIsReported() {
        WriteSettings("[General]\nTop=abc\nExtraRetries=sure\nPassword=kept\n");
        TfmMain main;
        MessageBox::SetNextAnswer(QMessageBox::Ok);
        QTRY_VERIFY(MessageBox::LastAnsweredText().contains("\"Top\""));
        QVERIFY(MessageBox::LastAnsweredText().contains("\"ExtraRetries\""));
        QVERIFY(!main.Context().ExtraRetries);
        QCOMPARE(main.Context().fPassword, QString("kept"));
    }

    // A settings file that does not read as a whole: the window says so once it is up, starts from the
    // defaults, and the file stays kept under another name when the settings are saved on close.
    void ASettingsFileThatDoesNotReadIsToldAndKept() {
        // The quote opened in TorviNADs is never closed, which is what makes the whole file fail
        // to read.
        const QByteArray ini("[General]\nTorviNADs=\"3,4\nPassword=kept\n");
        WriteSettings(ini);
        // The old file is expected under the settings path with ".unreadable" appended.
        const QString kept = SettingsFile() + QStringLiteral(".unreadable");
        {
            TfmMain main;
            MessageBox::SetNextAnswer(QMessageBox::Ok);
            QTRY_VERIFY(MessageBox::LastAnsweredText().contains(
                QStringLiteral("\"%1\" could not be read").arg(SettingsFile())));
            QVERIFY2(MessageBox::LastAnsweredText().contains(kept),
                     qPrintable(MessageBox::LastAnsweredText()));
            // The defaults apply (no rows, an empty password) even though the file has a Password
            // line.
            QCOMPARE(RowNADs(main), QList<int>{});
            QCOMPARE(main.Context().fPassword, QString());
            // Setting a new password gives the save on close something to write, so the fresh file
            // can be checked below.
            main.Context().fPassword = QStringLiteral("new");
        }
        QFile file(kept);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The kept file must hold the original bytes unchanged.
        QCOMPARE(file.readAll(), ini);
        // A new Settings object must find the fresh file readable and holding the password set
        // before the window closed.
        torvi::Settings store;
        QVERIFY(!store.Unreadable());
        QCOMPARE(store.ReadString(torvi::Settings::Password), std::optional<QString>("new"));
    }

    void AnUnwritableStoreIsReportedOnClose() {
        // A folder at the settings file's path makes the write on close fail.
        QVERIFY(QDir().mkpath(SettingsFile())); // a folder where the file belongs
        {
            TfmMain main;
            // The answer is armed inside the block because the message only comes from the
            // destructor at the block's end.
            MessageBox::SetNextAnswer(QMessageBox::Ok);
        }
        QVERIFY(MessageBox::LastAnsweredText().contains(SettingsFile()));
    }

    // Uses the global forms so that Setup opens the real options box. WhenShown runs the lambda
    // once the box is up, because the action blocks until the box closes.
    void SetupOkTakesTheDialogValues() {
        CreateForms();
        fmMain->Context().fPassword = "old";
        WhenShown(fmOptions, [] {
            QCOMPARE(fmOptions->edPassword->text(), QString("old"));
            // The adapter combo starts with no entry chosen, since the context's adapter ID is
            // empty.
            QCOMPARE(fmOptions->cbEthAdapter->currentIndex(), -1);
            fmOptions->cbEthAdapter->setCurrentIndex(1);
            fmOptions->edPassword->setText("abc");
            fmOptions->rbDirect->setChecked(true);
            fmOptions->cbExtraRetries->setChecked(true);
            fmOptions->cbExtraTimeout->setChecked(true);
            fmOptions->cbUseSmallIcons->setChecked(true);
            fmOptions->cbCreateDebugLogs->setChecked(true);
            QTest::mouseClick(fmOptions->btnOK, Qt::LeftButton);
        });
        fmMain->findChild<QAction*>(QStringLiteral("acSetup"))->trigger();
        // Index 1 in the combo is "lo", and OK copies it into the context.
        QCOMPARE(fmMain->Context().EthAdapterID, QString("lo"));
        QCOMPARE(fmMain->Context().fPassword, QString("abc"));
        QVERIFY(fmMain->Context().DirectConnection);
        QVERIFY(fmMain->UseSmallIcons());
        QCOMPARE(fmMain->findChild<ControllerTreeView*>(QStringLiteral("vstTree"))->DefaultRowHeight(), 24);
        // Unlike loading, OK passes the adapter, direct connection, logging, the password hash,
        // and both extra options (10 retries, 1000 wait) on to the communicator.
        QCOMPARE(fmMain->Context().TorviComm->EthAdapter().ID(), std::string("lo"));
        QVERIFY(fmMain->Context().TorviComm->DirectConnection());
        QVERIFY(fmMain->Context().TorviComm->LogToFile());
        QCOMPARE(fmMain->Context().TorviComm->PasswordCRC(), PasswordHash("abc", 0));
        QCOMPARE(fmMain->Context().TorviComm->NoRetires(), 10);
        QCOMPARE(fmMain->Context().TorviComm->WaitTime(), 1000);
        // The settings are written straight away, since the file is read here while the window is
        // still alive.
        QCOMPARE(Stored("Password").toString(), QString("abc"));
        QCOMPARE(Stored("EthernetAdapterID").toString(), QString("lo"));
    }

    // Cancel leaves the context and the communicator unchanged. Even so, the settings file, absent
    // before, gets written with the values the window already had.
    void SetupCancelChangesNothingButWritesTheSettings() {
        CreateForms();
        fmMain->Context().fPassword = "mine";
        fmMain->Context().EthAdapterID = "lo";
        QVERIFY(!QFile::exists(SettingsFile()));
        WhenShown(fmOptions, [] {
            fmOptions->edPassword->setText("changed");
            fmOptions->cbUseSmallIcons->setChecked(true);
            fmOptions->cbCreateDebugLogs->setChecked(true);
            QTest::mouseClick(fmOptions->btnCancel, Qt::LeftButton);
        });
        // Calls the handler directly instead of triggering the action; the result must be the same
        // dialog exchange.
        fmMain->acSetupExecute();
        QCOMPARE(fmMain->Context().fPassword, QString("mine"));
        QVERIFY(!fmMain->UseSmallIcons());
        QVERIFY(!fmMain->Context().TorviComm->LogToFile());
        QCOMPARE(Stored("Password").toString(), QString("mine"));
        QCOMPARE(Stored("EthernetAdapterID").toString(), QString("lo"));
    }

    void ActionsFollowTheTickedRows() {
        TfmMain main;
        const QList<QAction*> needRows{main.findChild<QAction*>(QStringLiteral("acBackup")),
                                       main.findChild<QAction*>(QStringLiteral("acVerify")),
                                       main.findChild<QAction*>(QStringLiteral("acRestore")),
                                       main.findChild<QAction*>(QStringLiteral("acDelete"))};
        const QList<QAction*> always{main.findChild<QAction*>(QStringLiteral("acScan")),
                                     main.findChild<QAction*>(QStringLiteral("acSetup")),
                                     main.findChild<QAction*>(QStringLiteral("acHelp")),
                                     main.findChild<QAction*>(QStringLiteral("acAbout")),
                                     main.findChild<QAction*>(QStringLiteral("acClose")),
                                     main.findChild<QAction*>(QStringLiteral("acSelectVars"))};
        // With no rows, backup, verify, restore and delete are disabled, along with their buttons;
        // the other six actions are enabled.
        for (QAction* action : needRows) {
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
        }
        for (QAction* action : always) {
            QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
        }
        QVERIFY(!main.findChild<QAbstractButton*>(QStringLiteral("btnBackup"))->isEnabled());
        QVERIFY(!main.findChild<QAbstractButton*>(QStringLiteral("btnDelete"))->isEnabled());

        // A newly added row counts as ticked, since it alone enables the four actions.
        main.Tree().AddControllerRow(5, 5, 0, 5);
        for (QAction* action : needRows) {
            QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
        }
        QVERIFY(main.findChild<QAbstractButton*>(QStringLiteral("btnBackup"))->isEnabled());
        QVERIFY(main.findChild<QAbstractButton*>(QStringLiteral("btnDelete"))->isEnabled());
        // Unticking the only row disables the four again, so the rule follows the ticked rows, not
        // the row count.
        main.Tree().SetChecked(0, false);
        for (QAction* action : needRows) {
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
        }
        QVERIFY(!main.findChild<QAbstractButton*>(QStringLiteral("btnRestore"))->isEnabled());
        QCOMPARE(main.findChild<QAction*>(QStringLiteral("acScan"))->text(), QString("Scan"));
        QCOMPARE(main.findChild<QAction*>(QStringLiteral("acSelectVars"))->text(), QString("Select vars"));
        QCOMPARE(main.findChild<QAbstractButton*>(QStringLiteral("btnVerify"))->text(), QString("Verify"));
    }

    // RunWorkflow returns true when it ran the body. During the body every action that could start
    // work or change settings is disabled, while Help, About and Close stay usable.
    void OneWorkflowAtATime() {
        TfmMain main;
        main.Tree().AddControllerRow(5, 5, 0, 5);
        bool ran = false;
        bool nestedRan = false;
        QVERIFY(main.RunWorkflow([&] {
            ran = true;
            QVERIFY(main.WorkflowRunning());
            for (QAction* action : {main.findChild<QAction*>(QStringLiteral("acScan")),
                                    main.findChild<QAction*>(QStringLiteral("acBackup")),
                                    main.findChild<QAction*>(QStringLiteral("acVerify")),
                                    main.findChild<QAction*>(QStringLiteral("acRestore")),
                                    main.findChild<QAction*>(QStringLiteral("acDelete")),
                                    main.findChild<QAction*>(QStringLiteral("acSetup")),
                                    main.findChild<QAction*>(QStringLiteral("acSelectVars"))}) {
                QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
            }
            for (QAction* action : {main.findChild<QAction*>(QStringLiteral("acHelp")),
                                    main.findChild<QAction*>(QStringLiteral("acAbout")),
                                    main.findChild<QAction*>(QStringLiteral("acClose"))}) {
                QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
            }
            // The row's variable button counts as blocked if it is either disabled or hidden.
            QVERIFY(
                !main.findChild<ControllerTreeView*>(QStringLiteral("vstTree"))->VarButton(0)->isEnabled() ||
                !main.findChild<ControllerTreeView*>(QStringLiteral("vstTree"))->VarButton(0)->isVisible());
            // A nested call returns false, and its body never runs.
            QVERIFY(!main.RunWorkflow([&] { nestedRan = true; }));
            // Ticking rows during the workflow does not free the actions.
            main.Tree().SetChecked(0, false);
            main.Tree().SetChecked(0, true);
            QVERIFY(!main.findChild<QAction*>(QStringLiteral("acBackup"))->isEnabled());
        }));
        QVERIFY(ran);
        QVERIFY(!nestedRan);
        QVERIFY(!main.WorkflowRunning());
        // Once the body returns, the actions follow the ticked rows again, and the row ticked
        // inside the body enables Backup.
        QVERIFY(main.findChild<QAction*>(QStringLiteral("acBackup"))->isEnabled());
        QVERIFY(main.findChild<QAction*>(QStringLiteral("acSetup"))->isEnabled());
    }

    // Close during a workflow sets the cancel flags on the progress box and the context but leaves
    // the window up. The window only goes away after the body has returned.
    void ClosingDuringAWorkflowWaitsForItsEnd() {
        CreateForms();
        fmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(fmMain));
        fmMain->RunWorkflow([] {
            fmMain->findChild<QAction*>(QStringLiteral("acClose"))->trigger();
            QVERIFY(fmMain->isVisible());
            QVERIFY(fmProgress->Canceled);
            QVERIFY(fmMain->Context().fOperationCanceled);
        });
        QVERIFY(!fmMain->isVisible());
    }

    // An exception from the body still counts as a run (true is returned). Its message text is
    // shown, and the workflow state is cleared, so Scan is enabled again.
    void AnErrorInAWorkflowIsShownAndEndsIt() {
        TfmMain main;
        MessageBox::SetNextAnswer(QMessageBox::Ok);
        QVERIFY(main.RunWorkflow([] { throw std::runtime_error("Error parsing ALC data on line 4"); }));
        QVERIFY(MessageBox::LastAnsweredText().contains("Error parsing ALC data on line 4"));
        QVERIFY(!main.WorkflowRunning());
        QVERIFY(main.findChild<QAction*>(QStringLiteral("acScan"))->isEnabled());
    }

    void StatusLED() {
        TfmMain main;
        const auto shown = [&] {
            return main.findChild<QLabel*>(QStringLiteral("imStatus"))->pixmap().toImage();
        };
        // The picture shown before any call is kept for comparison with the gray LED at the end.
        const QImage gray = shown();
        main.SetStatusLED(1);
        QCOMPARE(main.StatusLED(), 1);
        QCOMPARE(shown(), RenderPicture("led-green", 64).toImage());
        // An unknown value such as 7 is ignored: the state stays 1 and the green picture stays.
        main.SetStatusLED(7);
        QCOMPARE(main.StatusLED(), 1);
        QCOMPARE(shown(), RenderPicture("led-green", 64).toImage());
        main.SetStatusLED(2);
        QCOMPARE(shown(), RenderPicture("led-red", 64).toImage());
        main.SetStatusLED(0);
        QCOMPARE(shown(), gray);
        QCOMPARE(gray, RenderPicture("led-gray", 64).toImage());
    }

    void SmallAndLargeIcons_data() {
        QTest::addColumn<bool>("small");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("fontSize");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("left");
        // Small icons give rows of 24 with an 8 pt font and the variable button at offsets 22 and
        // 20; large icons give 64, 16 pt, 20 and 0.
        QTest::newRow("small") << true << 24 << 8 << 22 << 20;
        QTest::newRow("large") << false << 64 << 16 << 20 << 0;
    }

    void SmallAndLargeIcons() {
        QFETCH(bool, small);
        QFETCH(int, height);
        QFETCH(int, fontSize);
        QFETCH(int, top);
        QFETCH(int, left);
        TfmMain main;
        main.Tree().AddControllerRow(3, 5, 0, 5);
        // Switching to the other size first makes the second call a real change. Without it the
        // large case would only check the defaults.
        main.SetSmallIcons(!small);
        main.SetSmallIcons(small);
        QCOMPARE(main.UseSmallIcons(), small);
        QCOMPARE(
            main.findChild<ControllerTreeView*>(QStringLiteral("vstTree"))->Delegate()->ImageList()->Size(),
            height);
        QCOMPARE(main.findChild<ControllerTreeView*>(QStringLiteral("vstTree"))->DefaultRowHeight(), height);
        QCOMPARE(main.findChild<ControllerTreeView*>(QStringLiteral("vstTree"))->font().pointSize(),
                 fontSize);
        QCOMPARE(main.findChild<ControllerTreeView*>(QStringLiteral("vstTree"))->VarButtonTopOffset(), top);
        QCOMPARE(main.findChild<ControllerTreeView*>(QStringLiteral("vstTree"))->VarButtonLeftOffset(), left);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // After showing, the cell in row 0, column 3 must be exactly as tall as the image size.
        QCOMPARE(main.findChild<ControllerTreeView*>(QStringLiteral("vstTree"))
                     ->visualRect(main.Tree().index(0, 3))
                     .height(),
                 height);
    }

    void HelpShowsTheReadmeBesideTheProgram() {
        CreateForms();
        fmMain->findChild<QAction*>(QStringLiteral("acHelp"))->trigger();
        // The help file is Readme.txt in the program's own folder.
        QCOMPARE(fmHelp->HelpFile, QCoreApplication::applicationDirPath() + "/Readme.txt");
        fmHelp->reject();
    }

    // Help and About show their boxes modal to the window, and return at once (a workflow that runs goes
    // on meanwhile); a second click while a box is open keeps that one box.
    void HelpAndAboutShowTheirBoxWithoutWaiting() {
        CreateForms();
        for (const auto& [name, box] :
             {std::pair<const char*, QDialog*>{"acHelp", fmHelp}, {"acAbout", fmAbout}}) {
            // Triggering must return before the box closes; otherwise the test would block here.
            fmMain->findChild<QAction*>(QString::fromLatin1(name))->trigger();
            QVERIFY2(box->isVisible(), name);
            QVERIFY2(box->windowModality() != Qt::NonModal, name);
            // A second trigger while the box is open must leave that box showing.
            fmMain->findChild<QAction*>(QString::fromLatin1(name))->trigger();
            QVERIFY2(box->isVisible(), name);
            box->reject();
            QVERIFY2(!box->isVisible(), name);
        }
    }

    // The backup data files for NADs 3 and 21 are created empty in a temporary folder made
    // current, so any lookup the window does relative to the working folder finds them. The old
    // folder is restored at the end.
    void PictureOfTheWindow() {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        for (const int nad : {3, 21}) {
            QFile data(BackupFileName(nad, "data", "xml"));
            QVERIFY(data.open(QIODevice::WriteOnly));
        }
        TfmMain main;
        main.Tree().AddControllerRow(3, 1, 6, 1);
        main.Tree().AddControllerRow(7, 2, 0, 2);
        main.Tree().AddControllerRow(12, 4, 0, 0);
        main.Tree().AddControllerRow(15, -5, 7, 5);
        // Setting BackupImage by hand does not repaint by itself, so RowChanged is called for that
        // row.
        TNodeData* busy = main.Tree().AddControllerRow(21, 5, 5, 3);
        busy->BackupImage = 14;
        main.Tree().RowChanged(main.Tree().RowOf(busy));
        main.Tree().SetChecked(1, false);
        main.SetStatusLED(2);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        const QString path = QStringLiteral(TORVI_TEST_OUTPUT_DIR "/main-window.png");
        // The picture goes to the test output folder for a person to look at. A failed save
        // reports the path.
        QVERIFY2(main.grab().save(path), qPrintable(path));
        QDir::setCurrent(previous);
    }

private:
    // Owns the adapter platform set up in initTestCase.
    std::unique_ptr<AdapterPlatformScope> fAdapters;
};

TORVI_APP_TEST_MAIN_ISOLATED(TestMainWindow)
#include "test_MainWindow.moc"
