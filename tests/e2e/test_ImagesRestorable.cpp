// Every kernel and program image a valid controller can hold backs up, and a backup is complete only when
// restore would take it: kernels of every length up to the code memory their page numbers reach, programs
// whose file table lies behind their files, and images that fail the tests restore makes, which a backup
// refuses at once with the reason on the row and every earlier file kept.

#include "BackupFileChecks.h"
#include "BackupWorkflow.h"
#include "E2ETest.h"
#include "RestoreWorkflow.h"
#include "TestHost.h"
#include "VerifyWorkflow.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"

#include <optional>

#include <QElapsedTimer>
#include <QFileInfo>

using namespace torvi;
using namespace torvi::e2e;

namespace {

// The current backup files of NAD and their older generations, with their bytes.
QMap<QString, QByteArray> AllFilesOf(int NAD) {
    QMap<QString, QByteArray> files;
    for (const QString& name :
         {KernelBackupFileName(NAD), ProgramBackupFileName(NAD), DataBackupFileName(NAD)}) {
        for (int generation = 0; generation <= BackupGenerations; ++generation) {
            const QString file = generation == 0 ? name : GenerationFileName(name, generation);
            if (QFileInfo::exists(file)) {
                files.insert(file, ReadFile(file));
            }
        }
    }
    return files;
}

// Flips one byte of a controller's code memory.
void FlipCodeByte(sim::SimController& Controller, std::uint32_t Address) {
    const auto byte = Controller.ReadCodeMemory(Address, 1);
    Controller.WriteCodeMemory(Address, std::vector<std::uint8_t>{static_cast<std::uint8_t>(byte[0] ^ 0x5A)});
}

// Only the parts named.
TSelectedParts Parts(bool Kernel, bool Program) {
    TSelectedParts parts;
    parts.Kernel = Kernel;
    parts.Program = Program;
    parts.Data = {};
    parts.WriteToEE = false;
    return parts;
}

// Milliseconds since Timer started, restarting it.
double Lap(QElapsedTimer& Timer) {
    const double elapsed = static_cast<double>(Timer.nsecsElapsed()) / 1e6;
    Timer.restart();
    return elapsed;
}

} // namespace

class ImagesRestorableTest : public QObject {
    Q_OBJECT

private slots:
    // Kernels past 256 KiB up to the longest a valid image can be (the code memory that page numbers
    // reach from the kernel's start, 16 MB - 64 KB): the backup is complete and holds the kernel as the
    // controller does, verify finds it identical, and a restore of a changed kernel puts it back byte for
    // byte. The longest kernel leaves no code memory behind it, so that controller's program lies in front
    // of it.
    void kernelsOfEveryLengthBackUpAndRestore_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("262,145 bytes") << 262145;
        QTest::newRow("300,000 bytes") << 300000;
        QTest::newRow("16,711,680 bytes, the longest") << int(KernelImageMaxSize);
    }
    void kernelsOfEveryLengthBackUpAndRestore() {
        QFETCH(int, length);
        constexpr int NAD = 21;
        sim::SimControllerConfig config = SmallController(NAD);
        config.KernelSize = static_cast<std::size_t>(length);
        if (static_cast<std::size_t>(length) == KernelImageMaxSize) {
            config.CodeMemorySize = CodeMemoryReach;
            config.ProgramHeaderAddress = 0x8000;
            config.ProgramCodeSize = 4 * 1024;
        }
        Plant plant({config});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(NAD);
        const QByteArray kernel = AsBytes(controller.KernelImage());
        QCOMPARE(kernel.size(), qsizetype(length));
        HostSession session({NAD});
        TestHost& host = session.Host;
        QElapsedTimer timer;
        timer.start();

        BackupWorkflow(session.Context).acBackupExecute();
        const double backupMs = Lap(timer);

        TNodeData& row = *session.Row(NAD);
        QVERIFY2(row.BackupStatus == bsComplete, qPrintable(row.BackupHint + row.TorviHint));
        QCOMPARE(ReadFile(KernelBackupFileName(NAD)), kernel);
        QCOMPARE(ReadFile(ProgramBackupFileName(NAD)), AsBytes(controller.ProgramImage()));
        QCOMPARE(host.LED, int(ledGreen));

        host.VerifyParts = Parts(true, false);
        VerifyWorkflow(session.Context).acVerifyExecute();
        const double verifyMs = Lap(timer);
        QCOMPARE(row.CompareStatus, int(cmpIdentical));

        // A byte near the kernel's end changes (the controller goes on running); the restore puts it back.
        FlipCodeByte(controller, KernelBaseAddress + static_cast<std::uint32_t>(length) - 3);
        QVERIFY(AsBytes(controller.KernelImage()) != kernel);
        host.RestoreParts = Parts(true, false);
        host.Restore = TRestoreChoice{};
        RestoreWorkflow(session.Context).acRestoreExecute();
        const double restoreMs = Lap(timer);
        QVERIFY2(row.TorviStatus == tsAnswered, qPrintable(row.TorviHint));
        QCOMPARE(AsBytes(controller.KernelImage()), kernel);
        QCOMPARE(controller.SysStatus(), sim::simKernel);
        QCOMPARE(host.LED, int(ledGreen));
        qInfo("kernel of %d bytes: backup %.0f ms, verify %.0f ms, restore %.0f ms", length, backupMs,
              verifyMs, restoreMs);
    }

    // A 300,000-byte kernel replaces another controller's: the new controller answers under the source's
    // address, and its kernel is the backup's with only the alias (and the checksum over it) changed.
    void aLongKernelReplacesAnotherControllers() {
        sim::SimControllerConfig source = SmallController(23);
        source.KernelSize = 300000;
        std::optional<Plant> plant;
        plant.emplace(std::vector<sim::SimControllerConfig>{source});
        QVERIFY2(plant->Started(), qPrintable(plant->Error()));
        HostSession session({23, 24});
        TestHost& host = session.Host;
        session.Tree.SetChecked(session.Tree.FindRowByNAD(24), false);
        BackupWorkflow(session.Context).acBackupExecute();
        QCOMPARE(session.Row(23)->BackupStatus, int(bsComplete));
        const QByteArray kernelFile = ReadFile(KernelBackupFileName(23));
        QCOMPARE(kernelFile.size(), qsizetype(300000));

        // 23 is taken away; 24 takes its place.
        plant.reset();
        plant.emplace(std::vector<sim::SimControllerConfig>{SmallController(24)});
        QVERIFY2(plant->Started(), qPrintable(plant->Error()));
        host.RestoreParts = Parts(true, true);
        host.Restore = TRestoreChoice{true, QStringLiteral("23"), QStringLiteral("24")};
        RestoreWorkflow(session.Context).acRestoreExecute();

        sim::SimController& target = plant->Controller(24);
        QCOMPARE(target.CurrentNAD(), 23U);
        QCOMPARE(target.RunningKernelHeader().NAD_Alias, 23U);
        TMemoryStream written(target.KernelImage());
        QCOMPARE(written.Size(), std::size_t(300000));
        QVERIFY(TestKernelImage(written).Passed());
        TKernelHeader header{};
        ReadKernelHeaderFromStream(written, header);
        header.NAD_Alias = 0;
        WriteKernelHeader(written, header);
        QCOMPARE(AsBytes(written.Bytes()), kernelFile);
        QCOMPARE(host.LED, int(ledGreen));
    }

    // A program whose file table lies behind its files: the backup holds the table too, is complete, and
    // restores into the controller byte for byte (the header's transfer date aside, which the upload sets
    // anew); verify then finds it identical.
    void aProgramWithItsTableBehindTheFiles() {
        constexpr int NAD = 25;
        sim::SimControllerConfig config = SmallController(NAD);
        config.TableBehindFiles = true;
        config.Files = {{"notes.txt", 700}, {"recipe.dat", 1234}};
        Plant plant({config});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(NAD);
        const std::uint32_t at = controller.ProgramHeaderAddress();
        TCodeHeader header{};
        HeaderFromBytes(header, controller.ReadCodeMemory(at, sizeof(TCodeHeader)).data(),
                        sizeof(TCodeHeader));
        const std::uint32_t table = static_cast<std::uint32_t>(header.file_adr);
        const std::size_t tableEnd = table - at + header.file_count * CodeFileEntrySize;
        // The table really lies behind every file, and ends the program.
        QCOMPARE(header.file_count, std::uint16_t(3));
        for (std::size_t i = 0; i < header.file_count; ++i) {
            const auto entry = controller.ReadCodeMemory(
                table + static_cast<std::uint32_t>(i * CodeFileEntrySize), CodeFileEntrySize);
            TMemoryStream e(entry);
            QVERIFY(e.ReadU32At(34) + e.ReadU32At(38) <= table);
        }
        HostSession session({NAD});
        TestHost& host = session.Host;

        BackupWorkflow(session.Context).acBackupExecute();

        TNodeData& row = *session.Row(NAD);
        QVERIFY2(row.BackupStatus == bsComplete, qPrintable(row.BackupHint + row.TorviHint));
        const QByteArray program = ReadFile(ProgramBackupFileName(NAD));
        QCOMPARE(program.size(), qsizetype(tableEnd));
        QCOMPARE(program, AsBytes(controller.ReadCodeMemory(at, tableEnd)));

        // Code, files and table changed in the controller; the restore writes them back.
        for (const std::uint32_t changed :
             {at + 300, at + static_cast<std::uint32_t>(tableEnd) - 60, table + 2}) {
            FlipCodeByte(controller, changed);
        }
        host.RestoreParts = Parts(false, true);
        host.Restore = TRestoreChoice{};
        RestoreWorkflow(session.Context).acRestoreExecute();
        QVERIFY2(row.TorviStatus == tsAnswered, qPrintable(row.TorviHint));
        const QByteArray back = AsBytes(controller.ReadCodeMemory(at, tableEnd));
        QCOMPARE(back.left(12), program.left(12));
        QCOMPARE(back.mid(16), program.mid(16));
        QCOMPARE(controller.PlcStatus(), sim::simRun);

        host.VerifyParts = Parts(true, true);
        VerifyWorkflow(session.Context).acVerifyExecute();
        QCOMPARE(row.CompareStatus, int(cmpIdentical));
    }

    // A kernel or program read that would fail the tests restore makes: the row is not green but names
    // the part and the test at once, the backup's files and generations stay byte for byte as they were
    // (none at all for a first backup), and no later part is read.
    void aBackupRestoreWouldRefuseIsNotKept_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line");
        for (const bool earlier : {false, true}) {
            const char* when = earlier ? ", an earlier backup kept" : ", a first backup";
            QTest::addRow("a kernel byte changed%s", when)
                << "kernel" << earlier << int(erInvalidKernelFile) << "Nothing saved: Kernel file: checksum";
            QTest::addRow("a program code byte changed%s", when)
                << "program" << earlier << int(erInvalidProgramFile)
                << "Nothing saved: Program file: checksum";
        }
    }
    void aBackupRestoreWouldRefuseIsNotKept() {
        QFETCH(QString, damage);
        QFETCH(bool, earlier);
        QFETCH(int, code);
        QFETCH(QString, line);
        constexpr int NAD = 27;
        Plant plant({SmallController(NAD)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(NAD);
        HostSession session({NAD});
        TestHost& host = session.Host;
        if (earlier) {
            BackupWorkflow(session.Context).acBackupExecute();
            QCOMPARE(session.Row(NAD)->BackupStatus, int(bsComplete));
        }
        const QMap<QString, QByteArray> before = AllFilesOf(NAD);
        // The controller goes on running what it started with; its memory no longer passes the checksum.
        FlipCodeByte(controller, damage == QStringLiteral("kernel")
                                     ? KernelBaseAddress + 5000
                                     : controller.ProgramHeaderAddress() + 300);
        controller.ResetCounters();

        BackupWorkflow(session.Context).acBackupExecute();

        const TNodeData& row = *session.Row(NAD);
        QCOMPARE(row.BackupStatus, code);
        QVERIFY2(row.TorviHint.contains(line), qPrintable(row.TorviHint));
        QCOMPARE(host.LED, int(ledRed));
        QCOMPARE(AllFilesOf(NAD), before);
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp-")), QStringList());
        // No variable was read after the refused part.
        QCOMPARE(controller.Counters().RequestsOf(cmdReadRandom), 0U);
        if (damage == QStringLiteral("kernel")) {
            QCOMPARE(host.Steps.last(), piKernel);
        }
    }
};

TORVI_E2E_TEST_MAIN(ImagesRestorableTest)
#include "test_ImagesRestorable.moc"
