// The workflows run without any window, on a host of the test's own: backup, verify, restore, replace,
// delete, variable selection and scan against simulated controllers, with the host answering their
// questions, seeing their progress and pressing Cancel. No widget exists during any of it.

#include "BackupFileChecks.h"
#include "BackupWorkflow.h"
#include "DeleteWorkflow.h"
#include "E2ETest.h"
#include "RestoreWorkflow.h"
#include "ScanWorkflow.h"
#include "SelectVarsWorkflow.h"
#include "TestHost.h"
#include "VerifyWorkflow.h"

#include <QApplication>
#include <QFileInfo>

using namespace torvi;
using namespace torvi::e2e;

namespace {

// Every request a controller was asked.
std::uint64_t AllRequests(const sim::SimController& Controller) {
    std::uint64_t total = 0;
    for (const auto& [command, count] : Controller.Counters().Requests) {
        total += count;
    }
    return total;
}

// The three current backup files of NAD with their bytes.
QMap<QString, QByteArray> BackupFilesOf(int NAD) {
    QMap<QString, QByteArray> files;
    for (const QString& name :
         {KernelBackupFileName(NAD), ProgramBackupFileName(NAD), DataBackupFileName(NAD)}) {
        files.insert(name, ReadFile(name));
    }
    return files;
}

bool NoWindow() {
    return QApplication::topLevelWidgets().isEmpty();
}

} // namespace

class WorkflowHostTest : public QObject {
    Q_OBJECT

private slots:
    // The main road on the host alone: a backup of two controllers, a verify that finds them identical, a
    // change on one controller that the verify reports, and a restore that mends it.
    void backupVerifyAndRestoreOnTheHostAlone() {
        Plant plant({SmallController(61), SmallController(62)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        HostSession session({61, 62});
        TestHost& host = session.Host;
        QVERIFY(NoWindow());

        BackupWorkflow(session.Context).acBackupExecute();

        QVERIFY(NoWindow());
        for (const int NAD : {61, 62}) {
            QCOMPARE(session.Row(NAD)->BackupStatus, int(bsComplete));
            QCOMPARE(session.Row(NAD)->CompareStatus, int(cmpNone));
            QCOMPARE(ReadFile(KernelBackupFileName(NAD)), AsBytes(plant.Controller(NAD).KernelImage()));
            QCOMPARE(ReadFile(ProgramBackupFileName(NAD)), AsBytes(plant.Controller(NAD).ProgramImage()));
        }
        QCOMPARE(host.EventsOf(QStringLiteral("progress")),
                 (QStringList{"progress 0 Backup: Saving kernel backup from Torvi 61",
                              "progress 1 Backup: Saving program backup from Torvi 61",
                              "progress 5 Backup: Saving data backup from 61",
                              "progress 0 Backup: Saving kernel backup from Torvi 62",
                              "progress 1 Backup: Saving program backup from Torvi 62",
                              "progress 5 Backup: Saving data backup from 62"}));
        QVERIFY(host.Moves > 0);
        QVERIFY(host.ResponsiveCalls > 0);
        // The light gray first, green once both rows succeeded, then the progress hidden.
        QCOMPARE(host.Events.first(), QStringLiteral("led %1").arg(int(ledGray)));
        QCOMPARE(host.Events.mid(host.Events.size() - 2),
                 (QStringList{QStringLiteral("led %1").arg(int(ledGreen)), "hide"}));
        QCOMPARE(session.Context.CurrentNode(), nullptr);
        QVERIFY(!session.Context.TorviComm->OnProgress());

        // Verify with every part: both identical.
        host.Events.clear();
        host.VerifyParts = TSelectedParts::All();
        VerifyWorkflow(session.Context).acVerifyExecute();
        QVERIFY(session.Context.fSelectedParts == TSelectedParts::All());
        for (const int NAD : {61, 62}) {
            QCOMPARE(session.Row(NAD)->CompareStatus, int(cmpIdentical));
        }
        QCOMPARE(host.LED, int(ledGreen));
        QCOMPARE(host.EventsOf(QStringLiteral("progress")).size(), 6);
        QVERIFY(host.EventsOf(QStringLiteral("progress"))
                    .first()
                    .startsWith(QStringLiteral("progress 0 Check:")));

        // A change on 62 shows in its verify.
        plant.Controller(62).ChangeSomeValues(20);
        VerifyWorkflow(session.Context).acVerifyExecute();
        QCOMPARE(session.Row(61)->CompareStatus, int(cmpIdentical));
        QCOMPARE(session.Row(62)->CompareStatus, int(cmpDifferent));
        QVERIFY2(session.Row(62)->CompareHint.contains(QStringLiteral(" has different value")),
                 qPrintable(session.Row(62)->CompareHint));
        // A value that differs fails nothing: the light stays green.
        QCOMPARE(host.LED, int(ledGreen));

        // The restore of both puts the backup back; the next verify finds both identical.
        host.RestoreParts = TSelectedParts::All();
        host.Restore = TRestoreChoice{};
        RestoreWorkflow(session.Context).acRestoreExecute();
        QCOMPARE(host.OfferedBackups.size(), 2);
        QVERIFY(host.OfferedBackups.contains(QStringLiteral("61")) &&
                host.OfferedBackups.contains(QStringLiteral("62")));
        QCOMPARE(host.OfferedControllers, (QStringList{"61", "62"}));
        for (const int NAD : {61, 62}) {
            QCOMPARE(session.Row(NAD)->TorviStatus, int(tsAnswered));
        }
        QCOMPARE(host.LED, int(ledGreen));
        VerifyWorkflow(session.Context).acVerifyExecute();
        QCOMPARE(session.Row(62)->CompareStatus, int(cmpIdentical));
        QCOMPARE(host.LED, int(ledGreen));
        QVERIFY(NoWindow());
    }

    // Cancel pressed through the host while the first row's program is read: that row fails as
    // cancelled, the next fails without being asked anything, no file changes, and the light stays gray.
    void cancelThroughTheHostKeepsEveryFile() {
        Plant plant({SmallController(63), SmallController(64)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        HostSession session({63, 64});
        TestHost& host = session.Host;
        BackupWorkflow(session.Context).acBackupExecute();
        QCOMPARE(session.Row(64)->BackupStatus, int(bsComplete));
        const QMap<QString, QByteArray> before63 = BackupFilesOf(63);
        const QMap<QString, QByteArray> before64 = BackupFilesOf(64);
        const std::uint64_t asked64 = AllRequests(plant.Controller(64));
        host.Events.clear();
        host.CancelWhen = [&host] { return !host.Steps.isEmpty() && host.Steps.last() == piProgram; };
        host.Steps.clear();

        BackupWorkflow(session.Context).acBackupExecute();

        QCOMPARE(session.Row(63)->TorviStatus, int(erCanceled));
        QCOMPARE(session.Row(64)->TorviStatus, int(erCanceled));
        QCOMPARE(AllRequests(plant.Controller(64)), asked64);
        QCOMPARE(BackupFilesOf(63), before63);
        QCOMPARE(BackupFilesOf(64), before64);
        QCOMPARE(host.LED, int(ledGray));
        QCOMPARE(host.Steps, (QList<TProgressInfo>{piKernel, piProgram}));
        QVERIFY(!session.Context.fOperationCanceled);
        QVERIFY(!session.Context.TorviComm->OnProgress());
        QVERIFY(NoWindow());
    }

    // Questions answered with Cancel change nothing; answered with OK, the delete takes its rows and
    // their current files.
    void questionsTheHostAnswers() {
        Plant plant({SmallController(65)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        HostSession session({65, 66});
        TestHost& host = session.Host;

        host.BackupConfirmed = false;
        BackupWorkflow(session.Context).acBackupExecute();
        QVERIFY(host.Events.isEmpty());
        QVERIFY(!QFileInfo::exists(KernelBackupFileName(65)));

        host.VerifyParts.reset();
        session.Context.fSelectedParts.Data.Other = true;
        const TSelectedParts chosen = session.Context.fSelectedParts;
        VerifyWorkflow(session.Context).acVerifyExecute();
        QVERIFY(host.Events.isEmpty());
        QVERIFY(session.Context.fSelectedParts == chosen);

        host.BackupConfirmed = true;
        session.Tree.SetChecked(session.Tree.FindRowByNAD(66), false);
        BackupWorkflow(session.Context).acBackupExecute();
        QCOMPARE(session.Row(65)->BackupStatus, int(bsComplete));
        QVERIFY(QFileInfo::exists(KernelBackupFileName(65)));

        host.Events.clear();
        host.QuestionAnswer = false;
        DeleteWorkflow(session.Context).acDeleteExecute();
        QCOMPARE(host.Events, QStringList{QStringLiteral(
                                  "question Delete selected Torvi(s) and related backup file(s)?")});
        QCOMPARE(session.Tree.rowCount(), 2);

        host.QuestionAnswer = true;
        DeleteWorkflow(session.Context).acDeleteExecute();
        QCOMPARE(session.Tree.rowCount(), 1);
        QVERIFY(session.Row(65) == nullptr);
        QVERIFY(!QFileInfo::exists(KernelBackupFileName(65)));
        QCOMPARE(session.Context.BackupTorviList, QStringList{"66"});
        QCOMPARE(host.LED, int(ledGray));
        QVERIFY(NoWindow());
    }

    // A replacement from a backup without a row reports its error through the host and writes nothing;
    // the variable selection asks the host for the row's data file.
    void errorsAndTheVariableSelectionGoToTheHost() {
        Plant plant({SmallController(67)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        HostSession session({67});
        TestHost& host = session.Host;
        BackupWorkflow(session.Context).acBackupExecute();
        QCOMPARE(session.Row(67)->BackupStatus, int(bsComplete));
        plant.Controller(67).ResetCounters();
        host.Events.clear();

        host.RestoreParts = TSelectedParts::All();
        host.Restore = TRestoreChoice{true, QStringLiteral("99"), QStringLiteral("67")};
        RestoreWorkflow(session.Context).acRestoreExecute();
        QVERIFY(host.Events.contains(QStringLiteral("error Specified Torvi and/or backup is missing!")));
        QCOMPARE(host.LED, int(ledGray));
        QCOMPARE(plant.Controller(67).Counters().RequestsOf(cmdWriteCode), 0U);

        host.Events.clear();
        SelectVarsWorkflow(session.Context).acSelectVarsExecute(67);
        QCOMPARE(host.Events, QStringList{QStringLiteral("select ") + DataBackupFileName(67)});
        QVERIFY(NoWindow());
    }

    // A scan tells the host to disable the scan and show the busy cursor while it looks, and adds the
    // controllers that answer as new rows.
    void scanThroughTheHost() {
        Plant plant({SmallController(68), SmallController(69)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        HostSession session({});
        TestHost& host = session.Host;

        ScanWorkflow(session.Context).acScanExecute();

        QCOMPARE(session.Tree.rowCount(), 2);
        QCOMPARE(session.Row(68)->TorviStatus, int(tsNew));
        QCOMPARE(session.Row(69)->TorviStatus, int(tsNew));
        QCOMPARE(host.Events, (QStringList{"scan off", QStringLiteral("led %1").arg(int(ledGray)),
                                           "cursor on", "cursor off", "scan on"}));
        QCOMPARE(session.Context.NewTorviList.size(), 2);
        QVERIFY(NoWindow());
    }
};

TORVI_E2E_TEST_MAIN(WorkflowHostTest)
#include "test_WorkflowHost.moc"
