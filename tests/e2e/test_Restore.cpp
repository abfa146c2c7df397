// Restore and replace against simulated controllers on loopback: a backup written back into a controller
// that changed behind the tool's back gives it its memories and the chosen classes of values again; a
// blank new controller takes over a broken one's address, backup and row; the EE store request; and the
// failures, each leaving its code, the light and a cleaned-up run.

#include "BackupFiles.h"
#include "E2ETest.h"
#include "MessageBox.h"
#include "NodeData.h"
#include "RestoreSupport.h"
#include "SimPlant.h"
#include "StatusCodes.h"
#include "WorkflowContext.h"
#include "uCodeImages.h"
#include "uTagVars.h"

#include <functional>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

using namespace torvi;
using namespace torvi::e2e;

namespace {

// A controller whose program has variables of every class to pick from.
sim::SimControllerConfig ClassedController(std::uint32_t NAD) {
    sim::SimControllerConfig config = SmallController(NAD);
    config.VariableCount = 90;
    config.Mix.EEPercent = 25;
    config.Mix.RetentivePercent = 30;
    config.Mix.ReadOnlyPercent = 0;
    return config;
}

enum class TClass { EE, Retentive, Other };

TClass ClassOf(const sim::SimVariable& Var) {
    return Var.Permanent ? TClass::EE : Var.Retentive ? TClass::Retentive : TClass::Other;
}

// One writable scalar variable of each class, and a further one of class Other whose tag gets ignored.
struct Picked {
    std::optional<sim::SimVariable> EE, Retentive, Other, Ignored;
};
Picked PickByClass(const sim::SimController& Controller) {
    Picked picked;
    for (const sim::SimVariable& var : Controller.VariablesNow()) {
        if (!var.IsAccessible() || var.ReadOnly || var.ArrayCount > 1 || var.Typ == vtReal ||
            var.Typ == vtBit || var.Name.rfind("ee_write_", 0) == 0) {
            continue;
        }
        std::optional<sim::SimVariable>* slot = nullptr;
        switch (ClassOf(var)) {
        case TClass::EE:
            slot = &picked.EE;
            break;
        case TClass::Retentive:
            slot = &picked.Retentive;
            break;
        case TClass::Other:
            slot = picked.Other ? &picked.Ignored : &picked.Other;
            break;
        }
        if (!*slot) {
            *slot = var;
        }
    }
    return picked;
}

// The program image in code memory equals the file but for the transfer date, which the write sets.
void ExpectProgramAsInFile(const sim::SimController& Controller, const QString& FileName) {
    const QByteArray file = ReadFile(FileName);
    const QByteArray memory = AsBytes(Controller.ProgramImage());
    QCOMPARE(memory.size(), file.size());
    QCOMPARE(memory.left(12), file.left(12));
    QCOMPARE(memory.mid(16), file.mid(16));
    QVERIFY(memory.mid(12, 4) != file.mid(12, 4));
}

} // namespace

class RestoreTest : public QObject {
    Q_OBJECT

private slots:
    // The dialog offers the program backups of the current folder and every row, shows the six choices,
    // and gives them back on OK only.
    void restoreDialogOffersBackupsAndRows() {
        Session session(QStringLiteral("5,12"));
        TfmMain& main = session.Main();
        for (const char* name : {"12 program.bin", "7 program.bin", "3 kernel.bin", "12 program.bin.001"}) {
            QFile file(QString::fromLatin1(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir().mkdir(QStringLiteral("9 program.bin")));
        main.Tree().SetChecked(0, false); // every row is offered, ticked or not
        WorkflowContext& context = main.Context();
        context.fSelectedParts = {false, true, {false, true, true}, false};
        const auto boxes = [] {
            QString ticks;
            for (const char* name :
                 {"cbKernel", "cbProgram", "cbEE", "cbRetentive", "cbOther", "cbWriteToEE"}) {
                ticks += fmReplaceOptions->findChild<QCheckBox*>(name)->isChecked() ? '1' : '0';
            }
            return ticks;
        };
        QString shown;
        QStringList backups;
        QStringList rows;
        const auto look = [&] {
            shown = boxes();
            for (const auto& [name, items] : {std::pair{"cbBackup", &backups}, std::pair{"cbTorvi", &rows}}) {
                const auto* combo = fmReplaceOptions->findChild<QComboBox*>(name);
                for (int i = 0; i < combo->count(); ++i) {
                    *items << combo->itemText(i);
                }
            }
            backups.sort();
        };
        // Cancel keeps the choices as they were.
        WhenDialogShown([&](TfmReplaceOptions& dialog) {
            look();
            dialog.findChild<QCheckBox*>("cbKernel")->setChecked(true);
            dialog.findChild<QPushButton*>("btnCancel")->click();
        });
        Action(main, "acRestore")->trigger();
        QCOMPARE(shown, QStringLiteral("010110"));
        QCOMPARE(backups, (QStringList{"12", "7"}));
        QCOMPARE(rows, (QStringList{"5", "12"}));
        QVERIFY(!context.fSelectedParts.Kernel);

        // OK takes them; a replacement from a backup without a row then writes nothing.
        MessageBox::SetNextAnswer(QMessageBox::Ok);
        RunRestore(
            main,
            Choice{
                .Kernel = false, .EE = true, .Other = false, .Replace = true, .Source = "7", .Target = "12"});
        QCOMPARE(MessageBox::LastAnsweredText(), QStringLiteral("Specified Torvi and/or backup is missing!"));
        QVERIFY(!context.fSelectedParts.Kernel && context.fSelectedParts.Program &&
                context.fSelectedParts.Data.EE && context.fSelectedParts.Data.Retentive &&
                !context.fSelectedParts.Data.Other && context.fSelectedParts.WriteToEE);
        ExpectRunCleanedUp(main);
    }

    // The main road: Scan, Backup, then Restore puts the backup back into the plant's controllers. Pictures
    // of the window during and after the restore land in the build folder.
    void scanBackupRestoreOfThePlant() {
        Plant plant(sim::DefaultPlant().Controllers);
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session;
        TfmMain& main = session.Main();
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        const QString pictures = QStringLiteral(TORVI_TEST_OUTPUT_DIR);
        Action(main, "acScan")->trigger();
        QCOMPARE(session.RowNADs(), (QList<int>{11, 12, 13}));
        session.RunBackup();
        QCOMPARE(main.StatusLED(), int(ledGreen));

        int busyImage = -1;
        int lightDuring = -1;
        WhenDuringTransfer picture(
            [] { return ProgressAt(QStringLiteral("Restoring program from backup to 12"), 0.5); },
            [&] {
                fmProgress->grab().save(pictures + QStringLiteral("/restore-progress.png"));
                fmMain->grab().save(pictures + QStringLiteral("/during-restore.png"));
                // The row being written shows the busy animation in its controller column; the light is
                // gray until the end.
                busyImage = session.Row(12)->TorviImage;
                lightDuring = main.StatusLED();
            });
        RunRestore(main, Choice{});
        QVERIFY(picture.Done());
        QVERIFY(busyImage >= spControllerBusy && busyImage < spControllerBusy + BusyPhaseCount);
        QCOMPARE(lightDuring, int(ledGray));
        for (int NAD : {11, 12, 13}) {
            const TNodeData* row = session.Row(NAD);
            QCOMPARE(row->TorviStatus, int(tsAnswered));
            QCOMPARE(row->BackupStatus, int(bsIdle));
            QVERIFY(row->TorviHint.startsWith(QStringLiteral("Variables:  ")));
            QCOMPARE(ReadFile(KernelBackupFileName(NAD)), AsBytes(plant.Controller(NAD).KernelImage()));
            ExpectProgramAsInFile(plant.Controller(NAD), ProgramBackupFileName(NAD));
            QCOMPARE(plant.Controller(NAD).PlcStatus(), sim::simRun);
        }
        QCOMPARE(main.StatusLED(), int(ledGreen));
        ExpectRunCleanedUp(main);
        QVERIFY(main.grab().save(pictures + QStringLiteral("/after-restore.png")));
    }

    // A controller changed behind the tool's back (one program byte, one variable of each class, and a
    // variable whose tag is ignored) gets its program back, and the values of the chosen classes.
    void restoreAfterTheControllerChanged_data() {
        QTest::addColumn<bool>("ee");
        QTest::addColumn<bool>("retentive");
        QTest::addColumn<bool>("other");
        QTest::addColumn<bool>("firstGeneration");
        QTest::newRow("EE and retentive") << true << true << false << false;
        QTest::newRow("other only") << false << false << true << false;
        QTest::newRow("every class") << true << true << true << false;
        QTest::newRow("no data") << false << false << false << false;
        QTest::newRow("every class, first generation") << true << true << true << true;
    }
    void restoreAfterTheControllerChanged() {
        QFETCH(bool, ee);
        QFETCH(bool, retentive);
        QFETCH(bool, other);
        QFETCH(bool, firstGeneration);
        sim::SimControllerConfig config = ClassedController(21);
        if (firstGeneration) {
            config.Generation = sim::SimGeneration::First;
        }
        Plant plant({config});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(21);
        Session session(QStringLiteral("21"));
        TfmMain& main = session.Main();
        session.RunBackup();
        QCOMPARE(session.Row(21)->BackupStatus, int(bsComplete));

        const Picked picked = PickByClass(controller);
        QVERIFY(picked.EE && picked.Retentive && picked.Other && picked.Ignored);
        // The user leaves one variable out of restores.
        {
            TTagVarList tags;
            tags.LoadFromXML(Local(DataBackupFileName(21)));
            TTagVar* tag = tags.GetByNameWithArrayIndex(picked.Ignored->Name);
            QVERIFY(tag != nullptr);
            tag->SetIgnore(true);
            tags.SaveToXML(Local(DataBackupFileName(21)), 21);
        }
        // Behind the tool's back.
        std::map<std::string, std::uint32_t> before;
        for (const auto& var : {picked.EE, picked.Retentive, picked.Other, picked.Ignored}) {
            before[var->Name] = controller.VariableValue(*var);
            controller.SetVariableValue(*var, 0, before[var->Name] + 7);
        }
        const std::uint32_t changedAt = controller.ProgramHeaderAddress() + 300;
        const auto byte = controller.ReadCodeMemory(changedAt, 1);
        controller.WriteCodeMemory(changedAt,
                                   std::vector<std::uint8_t>{static_cast<std::uint8_t>(byte[0] ^ 0x5A)});
        const std::uint64_t storesBefore = controller.Counters().EEPROMStores;

        RunRestore(main, Choice{.EE = ee, .Retentive = retentive, .Other = other});

        const TNodeData* row = session.Row(21);
        QCOMPARE(row->TorviStatus, int(tsAnswered));
        QCOMPARE(main.StatusLED(), int(ledGreen));
        ExpectRunCleanedUp(main);
        QCOMPARE(ReadFile(KernelBackupFileName(21)), AsBytes(controller.KernelImage()));
        ExpectProgramAsInFile(controller, ProgramBackupFileName(21));
        const auto expectValue = [&](const std::optional<sim::SimVariable>& var, bool restored) {
            const std::uint32_t mask = var->WireWidth() == 2 ? 0xFFFFU : 0xFFFFFFFFU;
            const std::uint32_t expected = (restored ? before[var->Name] : before[var->Name] + 7) & mask;
            QVERIFY2(controller.VariableValue(*var) == expected, var->Name.c_str());
        };
        expectValue(picked.EE, ee);
        expectValue(picked.Retentive, retentive);
        expectValue(picked.Other, other);
        expectValue(picked.Ignored, false);
        QCOMPARE(controller.Counters().EEPROMStores - storesBefore, ee ? 1U : 0U);

        // The summary counts the tags of the chosen classes, the ignored one left out.
        if (!ee && !retentive && !other) {
            QVERIFY(!row->TorviHint.contains(QStringLiteral("Variables:")));
            QCOMPARE(VariableWrites(controller), 0U);
            return;
        }
        TTagVarList tags;
        tags.LoadFromXML(Local(DataBackupFileName(21)));
        int counts[3] = {0, 0, 0};
        for (const TTagVar* tag : tags) {
            const int index = tag->Permanent() ? 0 : tag->Retentive() ? 1 : 2;
            const bool chosen = index == 0 ? ee : index == 1 ? retentive : other;
            counts[index] += chosen && !tag->Ignore() ? 1 : 0;
        }
        QCOMPARE(row->TorviHint.section(QStringLiteral("\r\n"), 0, 2),
                 QStringLiteral("Variables:  %1 (%2 EE, %3 retentive, %4 other)\r\nMissing: 0\r\nNew: 0")
                     .arg(counts[0] + counts[1] + counts[2])
                     .arg(counts[0])
                     .arg(counts[1])
                     .arg(counts[2]));
    }

    // Over direct connection (local port 65535, every request broadcast) a restore writes the kernel, the
    // program and the values back and reports them done: the writers vouch for what they wrote by reading it
    // back, and a controller that answers well lets them.
    void restoreOverDirectConnection() {
        Plant plant({ClassedController(21)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(21);
        Session session(QStringLiteral("21"));
        TfmMain& main = session.Main();
        session.RunBackup();
        QCOMPARE(session.Row(21)->BackupStatus, int(bsComplete));

        const Picked picked = PickByClass(controller);
        QVERIFY(picked.EE && picked.Retentive);
        std::map<std::string, std::uint32_t> before;
        for (const auto& var : {picked.EE, picked.Retentive}) {
            before[var->Name] = controller.VariableValue(*var);
            controller.SetVariableValue(*var, 0, before[var->Name] + 7);
        }
        const std::uint32_t changedAt = controller.ProgramHeaderAddress() + 300;
        const auto byte = controller.ReadCodeMemory(changedAt, 1);
        controller.WriteCodeMemory(changedAt,
                                   std::vector<std::uint8_t>{static_cast<std::uint8_t>(byte[0] ^ 0x5A)});
        const std::uint64_t kernelStarts = controller.Counters().KernelStarts;

        TCommunicator& comm = *main.Context().TorviComm;
        main.Context().DirectConnection = true;
        comm.Socket().SetLimitedBroadcastAddress("127.255.255.255");
        comm.SetDirectConnection(true);
        RunRestore(main, Choice{});

        std::string ip;
        int port = 0;
        QVERIFY(comm.Socket().LocalBinding(ip, port));
        QCOMPARE(port, DirectConnectionPort);
        const TNodeData* row = session.Row(21);
        QCOMPARE(row->TorviStatus, int(tsAnswered));
        QCOMPARE(main.StatusLED(), int(ledGreen));
        ExpectRunCleanedUp(main);
        QVERIFY(controller.Counters().KernelStarts > kernelStarts);
        QCOMPARE(ReadFile(KernelBackupFileName(21)), AsBytes(controller.KernelImage()));
        ExpectProgramAsInFile(controller, ProgramBackupFileName(21));
        for (const auto& var : {picked.EE, picked.Retentive}) {
            const std::uint32_t mask = var->WireWidth() == 2 ? 0xFFFFU : 0xFFFFFFFFU;
            QVERIFY2(controller.VariableValue(*var) == (before[var->Name] & mask), var->Name.c_str());
        }
    }

    // The EE store request: with "Write to EE" and EE chosen, the last write carries exactly the magic
    // value and the request; without the two variables in the program the data step fails, without a code.
    void writeToEE_data() {
        QTest::addColumn<bool>("requestVariables");
        QTest::addColumn<bool>("writeToEE");
        QTest::addColumn<bool>("ee");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("stores");
        QTest::newRow("request") << true << true << true << true << 1;
        QTest::newRow("request without its variables") << false << true << true << false << 0;
        QTest::newRow("no request") << false << false << true << true << 0;
        QTest::newRow("request without EE") << true << true << false << true << 0;
    }
    void writeToEE() {
        QFETCH(bool, requestVariables);
        QFETCH(bool, writeToEE);
        QFETCH(bool, ee);
        QFETCH(bool, ok);
        QFETCH(int, stores);
        // Three variables, one of each class, and the two of the store request when asked for.
        sim::SimControllerConfig config = SmallController(22);
        const auto variable = [](const char* name, TTorviVarTyp typ, std::uint32_t address, bool retentive,
                                 bool permanent) {
            sim::SimVariable var;
            var.Name = name;
            var.Typ = typ;
            var.Size = typ == vtLong ? 4 : 2;
            var.Address = address;
            var.Retentive = retentive;
            var.Permanent = permanent;
            return var;
        };
        config.Variables = {variable("setpoint", vtWord, 0x100, true, true),
                            variable("counter", vtInt, 0x110, true, false),
                            variable("position", vtLong, 0x120, false, false)};
        if (requestVariables) {
            config.Variables.push_back(variable("ee_write_magic", vtLong, 0x130, false, false));
            config.Variables.push_back(variable("ee_write_req", vtWord, 0x140, false, false));
        }
        Plant plant({config});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(22);
        Session session(QStringLiteral("22"));
        TfmMain& main = session.Main();
        session.RunBackup();
        QCOMPARE(session.Row(22)->BackupStatus, int(bsComplete));
        const sim::SimVariable setpoint = *controller.FindVariable("setpoint");
        const std::uint32_t saved = controller.VariableValue(setpoint);
        controller.SetVariableValue(setpoint, 0, saved + 1);
        controller.ResetCounters();

        RunRestore(
            main, Choice{.Kernel = false, .Program = false, .EE = ee, .Other = true, .WriteToEE = writeToEE});

        const TNodeData* row = session.Row(22);
        QCOMPARE(row->TorviStatus, ok ? int(tsAnswered) : int(tsIdle));
        QCOMPARE(main.StatusLED(), ok ? int(ledGreen) : int(ledRed));
        QCOMPARE(controller.Counters().EEPROMStores, std::uint64_t(stores));
        const std::vector<std::size_t> batches = controller.Counters().RandomWriteBatches;
        QVERIFY(!batches.empty());
        // The last write: the store request, else the data of the chosen classes (the request's two variables
        // are of class other).
        const std::size_t written = (ee ? 1 : 0) + 2 + (requestVariables ? 2 : 0);
        QCOMPARE(batches.back(), stores == 1 ? std::size_t{2} : written);
        QCOMPARE(controller.VariableValue(setpoint), ee ? saved : saved + 1);
        if (stores == 1) {
            // The controller took the request and put both variables back to 0.
            QCOMPARE(controller.VariableValue(*controller.FindVariable("ee_write_magic")), 0U);
            QCOMPARE(controller.EEPROMImage().at(setpoint.Address), static_cast<std::uint8_t>(saved & 0xFF));
        }
        if (!ok) {
            QVERIFY(!row->TorviHint.contains(QStringLiteral("Variables:")));
        } else if (!requestVariables) {
            // Three variables, one of each class, nothing missing, nothing new.
            QCOMPARE(row->TorviHint,
                     QStringLiteral("Variables:  3 (1 EE, 1 retentive, 1 other)\r\nMissing: 0\r\nNew: 0"));
        }
        ExpectRunCleanedUp(main);
    }

    // The EE store request is the last write, on its own: the data of the chosen classes goes before it,
    // then one random-access write carries the magic value and the request, in the order the batching of
    // the write gives them (the magic, a long, before a request of the same width; a narrower request
    // before it, its width coming first in the request).
    void writeToEESendsTheMagicWithTheRequestLast_data() {
        QTest::addColumn<int>("requestType");
        QTest::addColumn<bool>("magicFirst");
        QTest::newRow("long request") << int(vtLong) << true;
        QTest::newRow("word request") << int(vtWord) << false;
    }
    void writeToEESendsTheMagicWithTheRequestLast() {
        QFETCH(int, requestType);
        QFETCH(bool, magicFirst);
        sim::SimControllerConfig config = SmallController(24);
        const auto variable = [](const char* name, TTorviVarTyp typ, std::uint32_t address, bool permanent) {
            sim::SimVariable var;
            var.Name = name;
            var.Typ = typ;
            var.Size = typ == vtLong ? 4 : 2;
            var.Address = address;
            var.Permanent = permanent;
            return var;
        };
        config.Variables = {variable("setpoint", vtWord, 0x100, true), variable("limit", vtLong, 0x104, true),
                            variable("ee_write_magic", vtLong, 0x130, false),
                            variable("ee_write_req", static_cast<TTorviVarTyp>(requestType), 0x140, false)};
        Plant plant({config});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(24);
        Session session(QStringLiteral("24"));
        TfmMain& main = session.Main();
        session.RunBackup();
        QCOMPARE(session.Row(24)->BackupStatus, int(bsComplete));
        controller.ResetCounters();
        controller.RecordVariableWrites(true);

        RunRestore(
            main,
            Choice{.Kernel = false, .Program = false, .EE = true, .Retentive = false, .WriteToEE = true});

        QCOMPARE(session.Row(24)->TorviStatus, int(tsAnswered));
        QCOMPARE(controller.Counters().EEPROMStores, 1U);
        const std::vector<sim::SimVariableWrite> writes = controller.Counters().VariableWrites;
        QCOMPARE(writes.size(), std::size_t{4});
        // The two EE variables first, in a request of their own.
        QCOMPARE(writes[0].Request, std::size_t{1});
        QCOMPARE(writes[1].Request, std::size_t{1});
        QCOMPARE((std::set<std::uint16_t>{writes[0].Address, writes[1].Address}),
                 (std::set<std::uint16_t>{0x100, 0x104}));
        // Then the magic value and the request, together in the last request.
        const sim::SimVariableWrite& magic = writes[magicFirst ? 2 : 3];
        const sim::SimVariableWrite& request = writes[magicFirst ? 3 : 2];
        QCOMPARE(magic.Request, std::size_t{2});
        QCOMPARE(request.Request, std::size_t{2});
        QCOMPARE(magic.Address, std::uint16_t{0x130});
        QCOMPARE(magic.Value, 93353U);
        QCOMPARE(request.Address, std::uint16_t{0x140});
        QCOMPARE(request.Value, 1U);
        ExpectRunCleanedUp(main);
    }

    // Controller 12 breaks; a new one, blank, comes in at 14 and takes over 12's backup and address.
    void replaceByABlankController() {
        std::optional<Plant> plant;
        plant.emplace(std::vector<sim::SimControllerConfig>{SmallController(12)});
        QVERIFY2(plant->Started(), qPrintable(plant->Error()));
        Session session(QStringLiteral("12"));
        TfmMain& main = session.Main();
        session.RunBackup();
        QCOMPARE(session.Row(12)->BackupStatus, int(bsComplete));
        const QByteArray firstKernel = ReadFile(KernelBackupFileName(12));
        const QByteArray firstProgram = ReadFile(ProgramBackupFileName(12));
        TTagVarList firstData;
        firstData.LoadFromXML(Local(DataBackupFileName(12)));

        // 12 is taken away; the new controller has a kernel and no program.
        sim::SimControllerConfig blank = SmallController(14);
        blank.HasProgram = false;
        plant.reset();
        plant.emplace(std::vector<sim::SimControllerConfig>{blank});
        QVERIFY2(plant->Started(), qPrintable(plant->Error()));
        sim::SimController& controller = plant->Controller(14);
        Action(main, "acScan")->trigger();
        QCOMPARE(session.RowNADs(), (QList<int>{12, 14}));
        QVERIFY(main.Context().NewTorviList.contains(QStringLiteral("14")));

        RunRestore(main, Choice{.Other = true, .Replace = true, .Source = "12", .Target = "14"});

        // The new controller answers as 12 and stands in 12's row; 14 is gone.
        QCOMPARE(controller.CurrentNAD(), 12U);
        QCOMPARE(controller.RunningKernelHeader().NAD_Alias, 12U);
        QCOMPARE(controller.PlcStatus(), sim::simRun);
        QCOMPARE(session.RowNADs(), QList<int>{12});
        QVERIFY(!main.Context().NewTorviList.contains(QStringLiteral("14")));
        QVERIFY(!main.Context().BackupTorviList.contains(QStringLiteral("14")));
        const TNodeData* row = session.Row(12);
        QCOMPARE(row->TorviStatus, int(tsAnswered));
        QCOMPARE(row->CompareStatus, int(cmpIdle));
        QVERIFY(row->TorviHint.contains(QStringLiteral("NAD alias: 12")));
        QCOMPARE(main.StatusLED(), int(ledGreen));
        QCOMPARE(controller.Counters().EEPROMStores, 1U);
        ExpectRunCleanedUp(main);

        // A backup of 12 now equals the first one but for what the writes set: the kernel's alias (and so
        // its checksum) and the program's transfer date.
        session.RunBackup();
        QCOMPARE(session.Row(12)->BackupStatus, int(bsComplete));
        TMemoryStream kernel(std::vector<std::uint8_t>(firstKernel.begin(), firstKernel.end()));
        TMemoryStream second;
        QVERIFY(second.LoadFromFile(Local(KernelBackupFileName(12))));
        TKernelHeader header{};
        ReadKernelHeaderFromStream(second, header);
        QCOMPARE(std::uint32_t(header.NAD_Alias), 12U);
        header.NAD_Alias = 0;
        WriteKernelHeader(second, header);
        QVERIFY(second.Bytes() == kernel.Bytes());
        const QByteArray program = ReadFile(ProgramBackupFileName(12));
        QCOMPARE(program.size(), firstProgram.size());
        QCOMPARE(program.left(12), firstProgram.left(12));
        QCOMPARE(program.mid(16), firstProgram.mid(16));
        TTagVarList data;
        data.LoadFromXML(Local(DataBackupFileName(12)));
        QCOMPARE(data.Count(), firstData.Count());
        for (std::int32_t i = 0; i < data.Count(); ++i) {
            const TTagVar& now = *data.GetItem(i);
            const TTagVar& then = *firstData.GetItem(i);
            QCOMPARE(now.Name(), then.Name());
            QCOMPARE(now.ArrayIndex(), then.ArrayIndex());
            QVERIFY2(now.WriteValue() == then.WriteValue(), now.Name().c_str());
        }
    }

    // The replace cases that write into the target under its own address.
    void replaceEdgeCases_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("kernel");
        QTest::addColumn<bool>("damagedKernel");
        QTest::newRow("source equals target") << "31"
                                              << "31" << true << false;
        // A kernel that fails its test is refused, not stamped: nothing is written.
        QTest::newRow("source equals target, kernel failing its test") << "31"
                                                                       << "31" << true << true;
        // A kernel not written is not tested either.
        QTest::newRow("kernel unticked, kernel failing its test") << "32"
                                                                  << "31" << false << true;
    }
    void replaceEdgeCases() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, kernel);
        QFETCH(bool, damagedKernel);
        Plant plant({SmallController(31), SmallController(32)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(31);
        Session session(QStringLiteral("31,32"));
        TfmMain& main = session.Main();
        session.RunBackup();
        // A changed program, and maybe a kernel whose image fails its test (the controller still runs).
        const std::uint32_t changedAt = controller.ProgramHeaderAddress() + 300;
        const auto byte = controller.ReadCodeMemory(changedAt, 1);
        controller.WriteCodeMemory(changedAt,
                                   std::vector<std::uint8_t>{static_cast<std::uint8_t>(byte[0] ^ 0x5A)});
        QByteArray kernelFile = ReadFile(KernelBackupFileName(31));
        if (damagedKernel) {
            kernelFile[5000] = static_cast<char>(kernelFile[5000] ^ 0x11);
            QFile file(KernelBackupFileName(31));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(kernelFile);
        }
        controller.ResetCounters();
        const Bytes programBefore = controller.ProgramImage();

        RunRestore(main, Choice{.Kernel = kernel, .Replace = true, .Source = source, .Target = target});

        // No alias, no row removed.
        QCOMPARE(session.RowNADs(), (QList<int>{31, 32}));
        QCOMPARE(controller.CurrentNAD(), 31U);
        QCOMPARE(controller.RunningKernelHeader().NAD_Alias, 0U);
        QCOMPARE(plant.Controller(32).Counters().RequestsOf(cmdWriteCode), 0U);
        ExpectRunCleanedUp(main);
        if (kernel && damagedKernel) {
            QCOMPARE(session.Row(31)->BackupStatus, int(erInvalidKernelFile));
            QCOMPARE(main.StatusLED(), int(ledRed));
            QCOMPARE(CodeWrites(controller), 0U);
            QCOMPARE(controller.Counters().LoaderStarts, 0U);
            QVERIFY(controller.ProgramImage() == programBefore);
            return;
        }
        // The target's own program back.
        QCOMPARE(session.Row(31)->TorviStatus, int(tsAnswered));
        QCOMPARE(main.StatusLED(), int(ledGreen));
        ExpectProgramAsInFile(controller, ProgramBackupFileName(31));
        if (kernel) {
            // The kernel as its file holds it: nothing stamped, no alias.
            QCOMPARE(AsBytes(controller.KernelImage()), kernelFile);
            QCOMPARE(controller.Counters().LoaderStarts, 1U);
        } else {
            QCOMPARE(controller.Counters().LoaderStarts, 0U);
        }
    }

    // A replacement from a backup whose controller has no row writes nothing.
    void replaceWithoutTheSourceRow() {
        Plant plant({SmallController(33)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("33"));
        TfmMain& main = session.Main();
        session.RunBackup();
        for (const QString& part :
             {QStringLiteral("kernel.bin"), QStringLiteral("program.bin"), QStringLiteral("data.xml")}) {
            QVERIFY(QFile::copy(QStringLiteral("33 ") + part, QStringLiteral("15 ") + part));
        }
        plant.Controller(33).ResetCounters();
        main.SetStatusLED(ledRed);
        MessageBox::SetNextAnswer(QMessageBox::Ok);

        RunRestore(main, Choice{.Replace = true, .Source = "15", .Target = "33"});

        QCOMPARE(MessageBox::LastAnsweredText(), QStringLiteral("Specified Torvi and/or backup is missing!"));
        QCOMPARE(main.StatusLED(), int(ledGray));
        QCOMPARE(CodeWrites(plant.Controller(33)), 0U);
        QCOMPARE(VariableWrites(plant.Controller(33)), 0U);
        QCOMPARE(session.RowNADs(), QList<int>{33});
        ExpectRunCleanedUp(main);
    }

    // Backup files that are missing, cannot be loaded or read, and a controller whose allocation list is
    // missing or does not parse: the row fails with the code of what was wrong and nothing is written.
    void failingFiles_data() {
        QTest::addColumn<QString>("damage"); // "missing <part>", "garbage <part>", "unreadable <part>"
        QTest::addColumn<bool>("replace");
        QTest::addColumn<int>("backupStatus");
        QTest::newRow("kernel file missing") << "missing kernel.bin" << true << int(erKernelFileMissing);
        QTest::newRow("program file missing") << "missing program.bin" << true << int(erProgramFileMissing);
        QTest::newRow("data file missing") << "missing data.xml" << true << int(erDataFileMissing);
        QTest::newRow("data file missing, restore") << "missing data.xml" << false << int(bsMissing);
        // The data file is read by rules that never fail: a file they make nothing of holds no data.
        QTest::newRow("data file not loadable") << "garbage data.xml" << false << int(erInvalidDataFile);
        // A data file damaged among its records is not restored in part, and nothing is written.
        QTest::newRow("data file damaged") << "damaged data.xml" << false << int(erInvalidDataFile);
        QTest::newRow("kernel file unreadable")
            << "unreadable kernel.bin" << true << int(erReadingKernelFile);
        QTest::newRow("program file unreadable, restore")
            << "unreadable program.bin" << false << int(erReadingProgramFile);
    }
    void failingFiles() {
        QFETCH(QString, damage);
        QFETCH(bool, replace);
        QFETCH(int, backupStatus);
        Plant plant({SmallController(34)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(34);
        Session session(QStringLiteral("34"));
        TfmMain& main = session.Main();
        session.RunBackup();
        const QString file = QStringLiteral("34 ") + damage.section(QLatin1Char(' '), 1);
        std::optional<UnreadableFile> unreadable;
        if (damage.startsWith(QStringLiteral("missing"))) {
            QVERIFY(QFile::remove(file));
        } else if (damage.startsWith(QStringLiteral("garbage"))) {
            QFile garbage(file);
            QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
            garbage.write("<?xml version=\"1.0\"?><data><unclosed>");
        } else if (damage.startsWith(QStringLiteral("damaged"))) {
            // The third record's value holds an element instead of its text.
            QFile data(file);
            QVERIFY(data.open(QIODevice::ReadOnly));
            QByteArray bytes = data.readAll();
            data.close();
            qsizetype at = -1;
            for (int i = 0; i < 3; ++i) {
                at = bytes.indexOf("<value>", at + 1);
                QVERIFY(at >= 0);
            }
            bytes.insert(at + 7, "<x/>");
            QVERIFY(data.open(QIODevice::WriteOnly | QIODevice::Truncate));
            data.write(bytes);
        } else {
            unreadable.emplace(file);
            if (!unreadable->Effective()) {
                QSKIP("this process reads files whatever their permissions");
            }
        }
        controller.ResetCounters();

        RunRestore(main, Choice{.Replace = replace, .Source = "34", .Target = "34"});
        unreadable.reset();

        const TNodeData* row = session.Row(34);
        QCOMPARE(row->BackupStatus, backupStatus);
        QCOMPARE(row->TorviStatus, int(tsIdle));
        QCOMPARE(main.StatusLED(), int(ledRed));
        QCOMPARE(CodeWrites(controller), 0U);
        QCOMPARE(VariableWrites(controller), 0U);
        ExpectRunCleanedUp(main);
    }

    // A replacement that fails on the source's files shows the reason on the source's row, as every row
    // that failed does: the red cylinder and the text of the code; nothing is written to the target.
    void aFailedReplaceShowsTheReasonOnTheSourceRow_data() {
        QTest::addColumn<QString>("damage"); // "missing <part>", "unreadable <part>"
        QTest::addColumn<int>("backupStatus");
        QTest::newRow("kernel file missing") << "missing kernel.bin" << int(erKernelFileMissing);
        QTest::newRow("program file missing") << "missing program.bin" << int(erProgramFileMissing);
        QTest::newRow("data file missing") << "missing data.xml" << int(erDataFileMissing);
        QTest::newRow("kernel file unreadable") << "unreadable kernel.bin" << int(erReadingKernelFile);
    }
    void aFailedReplaceShowsTheReasonOnTheSourceRow() {
        QFETCH(QString, damage);
        QFETCH(int, backupStatus);
        Plant plant({SmallController(46), SmallController(47)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("46,47"));
        TfmMain& main = session.Main();
        session.RunBackup();
        const QString file = QStringLiteral("46 ") + damage.section(QLatin1Char(' '), 1);
        std::optional<UnreadableFile> unreadable;
        if (damage.startsWith(QStringLiteral("missing"))) {
            QVERIFY(QFile::remove(file));
        } else {
            unreadable.emplace(file);
            if (!unreadable->Effective()) {
                QSKIP("this process reads files whatever their permissions");
            }
        }
        plant.Controller(47).ResetCounters();

        RunRestore(main, Choice{.Replace = true, .Source = "46", .Target = "47"});
        unreadable.reset();

        const TNodeData* source = session.Row(46);
        QCOMPARE(source->BackupStatus, backupStatus);
        QCOMPARE(source->BackupImage, int(spCylinderError));
        QString text;
        QVERIFY(ErrorText(backupStatus, text));
        QCOMPARE(source->BackupHint, text);
        QCOMPARE(session.RowNADs(), (QList<int>{46, 47}));
        QCOMPARE(ChangingRequests(plant.Controller(47)), 0U);
        QCOMPARE(main.StatusLED(), int(ledRed));
        ExpectRunCleanedUp(main);
    }

    // The variable write fails: the row gets "Error writing data", no summary, and the light turns red.
    void failingDataWrite() {
        Plant plant({SmallController(48)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(48);
        Session session(QStringLiteral("48"));
        TfmMain& main = session.Main();
        session.RunBackup();
        sim::SimFaults faults;
        faults.RefuseWith = md_BADPARA;
        faults.Commands = {cmdWriteRandom};
        controller.SetFaults(faults);
        controller.ResetCounters();
        const Bytes before = controller.ReadDataMemory(0, sim::SimController::DataMemorySize);

        RunRestore(main, Choice{.Kernel = false, .Program = false, .Other = true});

        const TNodeData* row = session.Row(48);
        QCOMPARE(row->TorviStatus, int(erWritingData));
        QCOMPARE(row->TorviHint, QStringLiteral("Error writing data"));
        QVERIFY(VariableWrites(controller) > 0);
        QVERIFY(controller.ReadDataMemory(0, sim::SimController::DataMemorySize) == before);
        QCOMPARE(controller.Counters().EEPROMStores, 0U);
        QCOMPARE(controller.Counters().RequestsOf(cmdStartPLC), 0U);
        QCOMPARE(main.StatusLED(), int(ledRed));
        ExpectRunCleanedUp(main);
    }

    // The files a row restores come from one backup: a data file changed after the row read its files
    // (here damaged while the program is written, as a hand or another copy of the program could change
    // it) leaves the restore as it was; the data written is that of the backup tested, the data file of
    // the other moment is never read.
    void dataFileThatChangesAfterItsTest() {
        Plant plant({SmallController(49)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(49);
        Session session(QStringLiteral("49"));
        TfmMain& main = session.Main();
        session.RunBackup();
        QCOMPARE(session.Row(49)->BackupStatus, int(bsComplete));
        const Bytes backedUp = controller.ReadDataMemory(0, sim::SimController::DataMemorySize);
        // Behind the tool's back, so that the restore has something to write.
        controller.ChangeSomeValues(10);
        QVERIFY(controller.ReadDataMemory(0, sim::SimController::DataMemorySize) != backedUp);
        controller.ResetCounters();
        const QByteArray damaged("<?xml version=\"1.0\"?><data><var><name>c49.x</name>");
        WhenDuringTransfer damage(
            [] { return ProgressAt(QStringLiteral("Restoring program from backup to 49"), 0.2); },
            [&damaged] {
                QFile file(DataBackupFileName(49));
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(damaged);
            });

        RunRestore(main, Choice{.Other = true, .WriteToEE = false});

        QVERIFY(damage.Done());
        QCOMPARE(ReadFile(DataBackupFileName(49)), damaged);
        const TNodeData* row = session.Row(49);
        QCOMPARE(row->BackupStatus, int(bsIdle));
        QCOMPARE(row->TorviStatus, int(tsAnswered));
        ExpectProgramAsInFile(controller, ProgramBackupFileName(49));
        QVERIFY(VariableWrites(controller) > 0);
        QVERIFY(controller.ReadDataMemory(0, sim::SimController::DataMemorySize) == backedUp);
        QCOMPARE(main.StatusLED(), int(ledGreen));
        ExpectRunCleanedUp(main);
    }

    // The kernel write into the new controller fails, or the user cancels it: the target's row takes the
    // code, nothing more is written, no alias is taken and no row or address leaves the lists.
    void replaceWhoseKernelWriteFails_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("torviStatus");
        QTest::newRow("flash refuses") << false << StatusOfErrorCode(ecBadFlash);
        QTest::newRow("cancelled") << true << int(erCanceled);
    }
    void replaceWhoseKernelWriteFails() {
        QFETCH(bool, cancel);
        sim::SimControllerConfig old = SmallController(61);
        old.KernelSize = 60 * 1024;
        sim::SimControllerConfig fresh = SmallController(62);
        fresh.KernelSize = 60 * 1024;
        Plant plant({old, fresh});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("61"), QStringLiteral("62"));
        TfmMain& main = session.Main();
        main.Tree().SetChecked(1, false);
        session.RunBackup();
        QCOMPARE(session.Row(61)->BackupStatus, int(bsComplete));
        sim::SimController& controller = plant.Controller(62);
        controller.ResetCounters();
        std::optional<WhenDuringTransfer> stop;
        if (cancel) {
            stop.emplace(
                [] { return ProgressAt(QStringLiteral("Replacing kernel from backup 61 to 62"), 0.2); },
                [] { QTest::mouseClick(fmProgress->btnCancel, Qt::LeftButton); });
        } else {
            sim::SimFaults faults;
            faults.RefuseWith = md_BADFLASH;
            faults.Commands = {cmdWriteCode};
            controller.SetFaults(faults);
        }

        RunRestore(main, Choice{.Other = true, .Replace = true, .Source = "61", .Target = "62"});

        if (stop) {
            QVERIFY(stop->Done());
        }
        QTEST(session.Row(62)->TorviStatus, "torviStatus");
        QCOMPARE(session.RowNADs(), (QList<int>{61, 62}));
        QCOMPARE(main.Context().NewTorviList, QStringList{"62"});
        QCOMPARE(main.Context().BackupTorviList, QStringList{"61"});
        QCOMPARE(session.Row(61)->TorviStatus, int(tsIdle));
        QCOMPARE(session.Row(61)->BackupStatus, int(bsIdle));
        // No program, no variable, no start after the kernel.
        QVERIFY(controller.Counters().RequestsOf(cmdWriteCode) > 0);
        QCOMPARE(controller.Counters().RequestsOf(cmdWriteRandom), 0U);
        QCOMPARE(controller.Counters().RequestsOf(cmdStartPLC), 0U);
        QCOMPARE(controller.Counters().RequestsOf(cmdStartKernel), 0U);
        QCOMPARE(plant.Controller(61).Counters().RequestsOf(cmdWriteCode), 0U);
        QCOMPARE(main.StatusLED(), int(ledRed));
        ExpectRunCleanedUp(main);
    }

    void failingAllocationList_data() {
        QTest::addColumn<bool>("badText"); // else no allocation list at all
        QTest::addColumn<int>("torviStatus");
        QTest::newRow("does not parse") << true << int(erParsingAlc);
        QTest::newRow("missing") << false << int(erNoAlc);
    }
    void failingAllocationList() {
        QFETCH(bool, badText);
        QFETCH(int, torviStatus);
        std::optional<Plant> plant;
        plant.emplace(std::vector<sim::SimControllerConfig>{SmallController(35)});
        QVERIFY2(plant->Started(), qPrintable(plant->Error()));
        Session session(QStringLiteral("35"));
        TfmMain& main = session.Main();
        session.RunBackup();
        // The same controller, its program's allocation list now damaged; only data is restored.
        sim::SimControllerConfig damaged = SmallController(35);
        (badText ? damaged.ContentFaults.AlcBadText : damaged.ContentFaults.NoAlc) = true;
        plant.reset();
        plant.emplace(std::vector<sim::SimControllerConfig>{damaged});
        QVERIFY2(plant->Started(), qPrintable(plant->Error()));

        RunRestore(main, Choice{.Kernel = false, .Program = false});

        const TNodeData* row = session.Row(35);
        QCOMPARE(row->TorviStatus, torviStatus);
        QCOMPARE(main.StatusLED(), int(ledRed));
        QCOMPARE(VariableWrites(plant->Controller(35)), 0U);
        ExpectRunCleanedUp(main);
    }

    // A controller that stops answering in the middle of its program write fails with the communicator's
    // code; the next row still runs.
    void controllerStopsAnsweringMidWrite() {
        // A program long enough that its write is seen under way also on a loaded machine.
        sim::SimControllerConfig first = SmallController(36);
        first.ProgramCodeSize = 400 * 1024;
        Plant plant({first, SmallController(37)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("36,37"));
        TfmMain& main = session.Main();
        session.RunBackup();
        WhenDuringTransfer silence(
            [] { return ProgressAt(QStringLiteral("Restoring program from backup to 36"), 0.3); },
            [&plant] {
                sim::SimFaults faults;
                faults.Silent = true;
                plant.Controller(36).SetFaults(faults);
            });

        RunRestore(main, Choice{});

        QVERIFY(silence.Done());
        QCOMPARE(session.Row(36)->TorviStatus, StatusOfErrorCode(ecTimeout));
        QCOMPARE(session.Row(37)->TorviStatus, int(tsAnswered));
        ExpectProgramAsInFile(plant.Controller(37), ProgramBackupFileName(37));
        QCOMPARE(main.StatusLED(), int(ledRed));
        ExpectRunCleanedUp(main);
    }

    // Cancel during the program write of the first of two rows: that row is cancelled, the second is not
    // touched, and the cancel flags are cleared.
    void cancelDuringTheFirstRowsProgram() {
        // A program long enough that its write is seen under way also on a loaded machine.
        sim::SimControllerConfig first = SmallController(38);
        first.ProgramCodeSize = 400 * 1024;
        Plant plant({first, SmallController(39)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("38,39"));
        TfmMain& main = session.Main();
        session.RunBackup();
        plant.Controller(39).ResetCounters();
        const int secondStatus = session.Row(39)->TorviStatus;
        WhenDuringTransfer cancel(
            [] { return ProgressAt(QStringLiteral("Restoring program from backup to 38"), 0.3); },
            [] { fmProgress->btnCancel->click(); });

        RunRestore(main, Choice{});

        QVERIFY(cancel.Done());
        QCOMPARE(session.Row(38)->TorviStatus, int(erCanceled));
        QCOMPARE(session.Row(39)->TorviStatus, secondStatus);
        QCOMPARE(CodeWrites(plant.Controller(39)), 0U);
        QCOMPARE(VariableWrites(plant.Controller(39)), 0U);
        QCOMPARE(main.StatusLED(), int(ledRed));
        ExpectRunCleanedUp(main);
    }
};

TORVI_E2E_TEST_MAIN(RestoreTest)
#include "test_Restore.moc"
