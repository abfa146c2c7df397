// A controller whose program has no global variables (only a constant and local variables): its backup
// saves kernel and program as for any controller, with the data file of no variables, which the row
// reports as "Invalid data file or no data"; a restore of that backup writes kernel and program and finds
// no data to write, without refusing the row.

#include "BackupFiles.h"
#include "E2ETest.h"
#include "NodeData.h"
#include "RestoreSupport.h"
#include "StatusCodes.h"
#include "WorkflowContext.h"

using namespace torvi;
using namespace torvi::e2e;

namespace {

constexpr std::uint32_t NAD = 23;

// The file a list of no variables makes: the declaration, "<data>" and "</data>".
const QByteArray NoVariablesFile("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<data>\r\n</data>\r\n");

sim::SimControllerConfig NoGlobals() {
    sim::SimControllerConfig config = SmallController(NAD);
    sim::SimVariable constant;
    constant.Name = "Only_Constant";
    constant.Typ = vtConst;
    sim::SimVariable local;
    local.Name = "Loop_Counter";
    local.Scope = vsLocal;
    local.Typ = vtWord;
    local.Address = 0x200;
    config.Variables = {constant, local};
    return config;
}

} // namespace

class NoVariablesTest : public QObject {
    Q_OBJECT

private slots:
    void backupSavesKernelAndProgramAndRestoreWritesThem() {
        QFETCH(bool, earlierBackup);
        Session session(QString::number(NAD));
        // An earlier backup, of the same controller before its program lost its variables.
        QByteArray earlierKernel;
        if (earlierBackup) {
            Plant plant({SmallController(NAD)});
            QVERIFY2(plant.Started(), qPrintable(plant.Error()));
            session.RunBackup();
            QCOMPARE(session.Row(NAD)->BackupStatus, int(bsComplete));
            earlierKernel = ReadFile(KernelBackupFileName(NAD));
        }

        Plant plant({NoGlobals()});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(NAD);
        TfmMain& main = session.Main();
        session.RunBackup();

        // Kernel and program are the controller's; the data file is the one of no variables, and the row
        // says so with the data file's code.
        const TNodeData* row = session.Row(NAD);
        QCOMPARE(row->BackupStatus, int(erInvalidDataFile));
        QCOMPARE(row->BackupHint, QStringLiteral("Invalid data file or no data"));
        QCOMPARE(main.StatusLED(), int(ledRed));
        QVERIFY(main.Context().BackupTorviList.contains(QString::number(NAD)));
        const QByteArray kernel = ReadFile(KernelBackupFileName(NAD));
        const QByteArray program = ReadFile(ProgramBackupFileName(NAD));
        QCOMPARE(kernel, AsBytes(controller.KernelImage()));
        const std::uint32_t programAt = controller.ProgramHeaderAddress();
        const auto programInMemory = [&controller, programAt, &program] {
            return AsBytes(controller.ReadCodeMemory(programAt, static_cast<std::size_t>(program.size())));
        };
        QCOMPARE(programInMemory(), program);
        QCOMPARE(ReadFile(DataBackupFileName(NAD)), NoVariablesFile);
        // The earlier backup moved one generation down, as for any backup.
        QCOMPARE(QFile::exists(GenerationFileName(KernelBackupFileName(NAD), 1)), earlierBackup);
        if (earlierBackup) {
            QCOMPARE(ReadFile(GenerationFileName(KernelBackupFileName(NAD), 1)), earlierKernel);
        }

        // The controller's program is damaged; a restore of everything writes kernel and program back and
        // finds no data to write.
        const std::vector<std::uint8_t> damage(64, 0x5A);
        controller.WriteCodeMemory(programAt + 0x400, damage);
        QVERIFY(programInMemory() != program);
        controller.ResetCounters();
        RunRestore(main, Choice{.Kernel = true,
                                .Program = true,
                                .EE = true,
                                .Retentive = true,
                                .Other = true,
                                .WriteToEE = true});
        QVERIFY2(row->TorviStatus == tsAnswered, qPrintable(row->TorviHint));
        QCOMPARE(main.StatusLED(), int(ledGreen));
        ExpectRunCleanedUp(main);
        QVERIFY(CodeWrites(controller) > 0);
        QCOMPARE(VariableWrites(controller), std::uint64_t{0});
        QCOMPARE(AsBytes(controller.KernelImage()), kernel);
        // The program as in its file but for the transfer date, which the write sets.
        const QByteArray restored = programInMemory();
        QCOMPARE(restored.left(12), program.left(12));
        QCOMPARE(restored.mid(16), program.mid(16));
        QVERIFY2(row->TorviHint.contains(
                     QStringLiteral("Variables:  0 (0 EE, 0 retentive, 0 other)\r\nMissing: 0\r\nNew: 0")),
                 qPrintable(row->TorviHint));
    }
    void backupSavesKernelAndProgramAndRestoreWritesThem_data() {
        QTest::addColumn<bool>("earlierBackup");
        QTest::newRow("first backup") << false;
        QTest::newRow("with an earlier backup") << true;
    }
};

TORVI_E2E_TEST_MAIN(NoVariablesTest)
#include "test_NoVariables.moc"
