// The scan against simulated controllers on loopback: new controllers get ticked rows sorted by network
// address, remembered ones are found or missing, controllers of the older generation and repeated answers
// add nothing, and each new controller is asked at the address it answered from.

#include "E2ETest.h"
#include "ScanWorkflow.h"
#include "SimPlant.h"

#include <set>

#include <QAction>
#include <QGuiApplication>

using namespace torvi;
using namespace torvi::e2e;

namespace {

// A discovery time long enough for answers on loopback, also in a loaded sanitizer build with tests
// running in parallel, and short enough for a quick suite.
constexpr int TestDiscoveryTime = 400;

void Scan(TfmMain& Main) {
    ScanWorkflow scan(Main.Context());
    scan.SetDiscoveryTime(TestDiscoveryTime);
    QVERIFY(Main.RunWorkflow([&scan] { scan.acScanExecute(); }));
}

QSet<QString> AsSet(const QStringList& List) {
    return QSet<QString>(List.begin(), List.end());
}

} // namespace

class ScanTest : public QObject {
    Q_OBJECT

private slots:
    void discoveryWaitFollowsTheExtraTimeout() {
        QCOMPARE(ScanWorkflow::DiscoveryTime(false), 1000);
        QCOMPARE(ScanWorkflow::DiscoveryTime(true), 4000);
    }

    // The scan action as the button runs it, with the real discovery wait.
    void defaultPlantGivesThreeNewRowsSortedByNAD() {
        Plant plant(sim::DefaultPlant().Controllers);
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session;
        TfmMain& main = session.Main();
        QCOMPARE(session.RowNADs(), QList<int>{});

        main.findChild<QAction*>(QStringLiteral("acScan"))->trigger();

        QCOMPARE(session.RowNADs(), (QList<int>{11, 12, 13}));
        for (int row = 0; row < 3; ++row) {
            const TNodeData* node = main.Tree().Node(row);
            QVERIFY(main.Tree().IsChecked(row));
            QCOMPARE(node->TorviStatus, 4);
            QCOMPARE(node->BackupStatus, 0);
            QCOMPARE(node->CompareStatus, 0);
            QCOMPARE(node->TorviImage, 4);  // controller labelled NEW
            QCOMPARE(node->BackupImage, 0); // no backup yet
            QVERIFY(!node->VarButtonVisible);
            QCOMPARE(node->TorviHint, QString());
            QCOMPARE(QString::fromStdString(node->Torvi->IP()), QStringLiteral("127.0.0.%1").arg(11 + row));
            QVERIFY(!node->Torvi->StatusTested());
        }
        QCOMPARE(AsSet(main.Context().NewTorviList), (QSet<QString>{"11", "12", "13"}));
        QCOMPARE(main.Context().NewTorviList.size(), 3);
        QVERIFY(main.Context().BackupTorviList.isEmpty());
        // The communicator is left disconnected, the light gray, the cursor and the action as before.
        QCOMPARE(main.Context().TorviComm->TorviIP(), std::string());
        QCOMPARE(main.StatusLED(), 0);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QVERIFY(main.findChild<QAction*>(QStringLiteral("acScan"))->isEnabled());
        QVERIFY(main.Tree().HeaderChecked());
    }

    void rememberedRowsAreFoundOrMissingAndOnlyNewerControllersAreAdded() {
        // 11 and 12 answer every discovery twice; 14 is of the older generation.
        sim::SimFaults twice;
        twice.TwiceShare = 1;
        twice.Commands = {cmdPing};
        auto c11 = SmallController(11);
        c11.Faults = twice;
        auto c12 = SmallController(12);
        c12.Faults = twice;
        auto c14 = SmallController(14);
        c14.Generation = sim::SimGeneration::First;
        c14.KernelSize = 30000;
        Plant plant({c11, c12, c14});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));

        Session session(QStringLiteral("99,12"));
        TfmMain& main = session.Main();
        session.Row(12)->BackupStatus = 1;
        session.Row(99)->BackupStatus = 2;
        main.Tree().SetCheckedDirect(0, false);
        // An earlier workflow left the communicator at controller 12's address.
        main.Context().TorviComm->SetTorviIP("127.0.0.12");

        Scan(main);

        QCOMPARE(session.RowNADs(), (QList<int>{11, 12, 99}));
        const TNodeData* r11 = session.Row(11);
        const TNodeData* r12 = session.Row(12);
        const TNodeData* r99 = session.Row(99);
        QCOMPARE(r11->TorviStatus, 4);
        QCOMPARE(QString::fromStdString(r11->Torvi->IP()), QStringLiteral("127.0.0.11"));
        QCOMPARE(r12->TorviStatus, 1);
        QCOMPARE(QString::fromStdString(r12->Torvi->IP()), QStringLiteral("127.0.0.12"));
        QCOMPARE(r12->BackupStatus, 1); // kept
        QCOMPARE(r12->CompareStatus, 5);
        QCOMPARE(r99->TorviStatus, 2);
        QCOMPARE(r99->TorviImage, 3);   // red cross
        QCOMPARE(r99->BackupStatus, 5); // "files missing" forgotten
        for (int row = 0; row < 3; ++row) {
            QVERIFY(main.Tree().IsChecked(row));
        }
        QCOMPARE(main.Context().NewTorviList, QStringList{"11"});
        // The new controller was asked once, at its own address; the older one was asked and passed over.
        QCOMPARE(plant.Controller(11).Counters().RequestsOf(cmdReadKernelHeader), 1U);
        QCOMPARE(plant.Controller(14).Counters().RequestsOf(cmdReadKernelHeader), 1U);
        QCOMPARE(plant.Controller(12).Counters().RequestsOf(cmdReadKernelHeader), 0U);
    }

    void emptyTreeAndNobodyAnswering() {
        Plant plant({});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session;
        TfmMain& main = session.Main();
        main.SetStatusLED(1);

        Scan(main);

        QCOMPARE(main.Tree().rowCount(), 0);
        QCOMPARE(main.StatusLED(), 0);
        QVERIFY(main.findChild<QAction*>(QStringLiteral("acScan"))->isEnabled());
        QVERIFY(main.Context().NewTorviList.isEmpty());
    }
};

TORVI_E2E_TEST_MAIN(ScanTest)
#include "test_Scan.moc"
