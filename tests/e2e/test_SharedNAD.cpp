// Two controllers answering to one NAD: two set to the same NAD, or a NAD equal to another controller's
// loader serial. Whichever of them answers first, the row of that NAD fails in backup, verify, restore and
// replace with a hint that names the NAD and both addresses, and nothing is read from or written to either
// controller under that row; the backup files stay as they were.

#include "BackupFileChecks.h"
#include "E2ETest.h"
#include "NodeData.h"
#include "RestoreSupport.h"
#include "StatusCodes.h"

#include <mutex>
#include <optional>

#include <QAction>
#include <QMap>

using namespace torvi;
using namespace torvi::e2e;

namespace {

QMap<QString, QByteArray> Snapshot() {
    QMap<QString, QByteArray> files;
    const QDir folder(QDir::currentPath());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
        files.insert(name, ReadFile(folder.filePath(name)));
    }
    return files;
}

// Every request a plant's controllers served, as the simulator logs them ("NAD 21: Ping to 21 with 0
// bytes -> ACK ..."); discovery pings name no receiver.
class RequestLog {
public:
    sim::SimulatorOptions Options() {
        sim::SimulatorOptions options;
        options.SharedNADs = true;
        options.Log = [this](const std::string& Line) {
            const std::lock_guard lock(fLock);
            fLines.push_back(Line);
        };
        return options;
    }
    // The requests addressed to NAD that were no ping.
    QStringList OtherThanPingsTo(std::uint32_t NAD) {
        const std::lock_guard lock(fLock);
        const std::string to = " to " + std::to_string(NAD) + " with ";
        const std::string ping = ": " + sim::CommandName(cmdPing) + to;
        QStringList found;
        for (const std::string& line : fLines) {
            if (line.find(to) != std::string::npos && line.find(ping) == std::string::npos) {
                found << QString::fromStdString(line);
            }
        }
        return found;
    }
    void Clear() {
        const std::lock_guard lock(fLock);
        fLines.clear();
    }

private:
    std::mutex fLock;
    std::vector<std::string> fLines;
};

// A controller of the plant: SmallController(NAD) on another address and with images of its own.
sim::SimControllerConfig Member(std::uint32_t NAD, int Host) {
    sim::SimControllerConfig config = SmallController(NAD);
    config.Address = "127.0.0." + std::to_string(Host);
    config.Seed = static_cast<std::uint32_t>(Host);
    return config;
}

// Presses OK in the verify dialog once it shows, and runs the verify.
void RunVerify(TfmMain& Main) {
    Session::ConfirmWhenShown();
    Action(Main, "acVerify")->trigger();
}

} // namespace

class SharedNADTest : public QObject {
    Q_OBJECT

private slots:
    void rowOfASharedNADFailsAndNothingIsTouched_data() {
        QTest::addColumn<int>("NAD");       // the row's NAD
        QTest::addColumn<int>("otherNAD");  // the NAD of the second controller
        QTest::addColumn<bool>("ownFirst"); // the row's own controller answers the broadcast first
        QTest::newRow("two set to one NAD, its own first") << 21 << 21 << true;
        QTest::newRow("two set to one NAD, the other first") << 21 << 21 << false;
        QTest::newRow("the NAD is the other's loader serial, its own first") << 800021 << 21 << true;
        QTest::newRow("the NAD is the other's loader serial, the other first") << 800021 << 21 << false;
    }

    void rowOfASharedNADFailsAndNothingIsTouched() {
        QFETCH(int, NAD);
        QFETCH(int, otherNAD);
        QFETCH(bool, ownFirst);
        const auto row = static_cast<std::uint32_t>(NAD);
        const sim::SimControllerConfig own = Member(row, 21);
        const sim::SimControllerConfig other = Member(static_cast<std::uint32_t>(otherNAD), 22);
        const QString ownAddress = QString::fromStdString(own.Address);
        const QString otherAddress = QString::fromStdString(other.Address);

        // A backup of the row while its controller is alone on the network.
        Session session(QString::number(NAD));
        TfmMain& main = session.Main();
        RequestLog log;
        std::optional<Plant> plant;
        plant.emplace(std::vector<sim::SimControllerConfig>{own});
        QVERIFY2(plant->Started(), qPrintable(plant->Error()));
        session.RunBackup();
        QCOMPARE(session.Row(NAD)->BackupStatus, int(bsComplete));
        const QMap<QString, QByteArray> files = Snapshot();
        QCOMPARE(files.size(), 3);

        // Then the second controller comes in.
        plant.reset();
        plant.emplace(ownFirst ? std::vector<sim::SimControllerConfig>{own, other}
                               : std::vector<sim::SimControllerConfig>{other, own},
                      log.Options());
        QVERIFY2(plant->Started(), qPrintable(plant->Error()));
        std::vector<ControllerMemories> before;
        for (const auto& controller : plant->Controllers()) {
            before.emplace_back(*controller);
        }
        const QString answered =
            ownFirst ? ownAddress + " and " + otherAddress : otherAddress + " and " + ownAddress;
        const QString hint =
            QStringLiteral("Several controllers answer to this NAD\r\nNAD %1 answers from %2")
                .arg(NAD)
                .arg(answered);
        AnswerBoxes boxes;

        // Each workflow starts from a row that shows nothing, so that what it shows is its own.
        const auto clearRow = [&] { main.Tree().ResetNode(session.Row(NAD)); };
        const auto expectRowFailed = [&](const char* Workflow) {
            const TNodeData* node = session.Row(NAD);
            QVERIFY2(node != nullptr, Workflow);
            QVERIFY2(node->TorviStatus == erSharedNAD, Workflow);
            QVERIFY2(node->TorviHint == hint,
                     qPrintable(QString::fromLatin1(Workflow) + ": " + node->TorviHint));
            QCOMPARE(main.StatusLED(), int(ledRed));
            QVERIFY2(log.OtherThanPingsTo(row).isEmpty(),
                     qPrintable(QString::fromLatin1(Workflow) + ": " + log.OtherThanPingsTo(row).join("; ")));
            QVERIFY2(Snapshot() == files, Workflow);
            std::size_t i = 0;
            for (const auto& controller : plant->Controllers()) {
                QVERIFY2(ControllerMemories(*controller) == before.at(i++), Workflow);
                QVERIFY2(ChangingRequests(*controller) == 0, Workflow);
            }
            ExpectRunCleanedUp(main);
        };

        clearRow();
        session.RunBackup();
        expectRowFailed("backup");

        clearRow();
        RunVerify(main);
        expectRowFailed("verify");
        QVERIFY(session.Row(NAD)->CompareStatus != cmpIdentical);

        clearRow();
        RunRestore(main, Choice{.Other = true});
        expectRowFailed("restore");

        clearRow();
        RunRestore(main, Choice{.Other = true,
                                .Replace = true,
                                .Source = QString::number(NAD),
                                .Target = QString::number(NAD)});
        expectRowFailed("replace");
        QVERIFY(boxes.Texts().isEmpty());
    }

    // The controller whose loader serial another controller took as its NAD is still found under its own
    // NAD: its backup holds its own images.
    void theControllerWhoseSerialIsTakenIsStillBackedUp() {
        const sim::SimControllerConfig own = Member(21, 21);
        const sim::SimControllerConfig other = Member(800021, 22);
        RequestLog log;
        Plant plant(std::vector<sim::SimControllerConfig>{other, own}, log.Options());
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21,800021"));
        session.RunBackup();
        QCOMPARE(session.Row(21)->BackupStatus, int(bsComplete));
        QCOMPARE(ReadFile(KernelBackupFileName(21)), AsBytes(plant.Controllers().at(1)->KernelImage()));
        QCOMPARE(session.Row(800021)->TorviStatus, int(erSharedNAD));
        QVERIFY(!QFile::exists(KernelBackupFileName(800021)));
        QVERIFY(log.OtherThanPingsTo(800021).isEmpty());
        QCOMPARE(session.Main().StatusLED(), int(ledRed));
    }
};

TORVI_E2E_TEST_MAIN(SharedNADTest)
#include "test_SharedNAD.moc"
