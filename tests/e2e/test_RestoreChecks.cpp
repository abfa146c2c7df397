// Restore and replace test every part they are about to write before the first request that changes a
// controller: backup files damaged in their images or their values are refused with the file's code, the
// row says which test failed, and the controller's memories stay as they were, byte for byte.

#include "BackupFiles.h"
#include "E2ETest.h"
#include "NodeData.h"
#include "RestoreSupport.h"
#include "StatusCodes.h"
#include "WorkflowContext.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"

#include <optional>

using namespace torvi;
using namespace torvi::e2e;

namespace {

// A controller whose program with its file system is 2,978 bytes long and ends with its allocation list:
// the number of variables is chosen so that the code can take the rest.
sim::SimControllerConfig ProgramOf2978Bytes(std::uint32_t NAD) {
    sim::SimControllerConfig config = SmallController(NAD);
    config.Files.clear();
    config.Mix.ReadOnlyPercent = 0;
    config.Mix.EEPercent = 30;
    config.Mix.RetentivePercent = 30;
    for (int count = 10; count < 60; ++count) {
        config.VariableCount = count;
        config.ProgramCodeSize = 200;
        const sim::SimController probe(config);
        const std::size_t alcZip = probe.AlcZip().size();
        // The code on a 4-byte boundary, the table of one entry (46 bytes, then 2 to the boundary), the file.
        const std::size_t code = 2978 - 48 - alcZip;
        if (alcZip < 2000 && code % 4 == 0) {
            config.ProgramCodeSize = code;
            return config;
        }
    }
    return config;
}

// Where the allocation list lies in the program file of a controller: its offset and its length.
std::pair<std::size_t, std::size_t> AllocationListIn(const QByteArray& Program, std::uint32_t HeaderAddress) {
    TMemoryStream image(std::vector<std::uint8_t>(Program.begin(), Program.end()));
    TCodeHeader header{};
    ReadCodeHeaderFromStream(image, header);
    const std::size_t table = static_cast<std::uint32_t>(header.file_adr) - HeaderAddress;
    for (std::size_t i = 0; i < header.file_count; ++i) {
        const std::size_t entry = table + i * CodeFileEntrySize;
        if (Program.mid(static_cast<qsizetype>(entry), 7) == "alc.zip") {
            return {image.ReadU32At(entry + 34) - HeaderAddress, image.ReadU32At(entry + 38)};
        }
    }
    return {0, 0};
}

void WriteFile(const QString& Name, const QByteArray& Bytes) {
    QFile file(Name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(Bytes), Bytes.size());
}

// The first variable the restore writes (accessible, writable, no array, a whole number) of the data file.
const sim::SimVariable* WrittenScalar(const sim::SimController& Controller) {
    for (const sim::SimVariable& var : Controller.Variables()) {
        if (var.IsAccessible() && !var.ReadOnly && var.ArrayCount == 1 &&
            (var.Typ == vtLong || var.Typ == vtWord) && var.Name.rfind("ee_write_", 0) != 0) {
            return &var;
        }
    }
    return nullptr;
}

// Replaces the value element of the record named Name of the data file of NAD by Value (no element when
// Value is null), or its name element by Rename.
void EditRecord(int NAD, const std::string& Name, const char* Value, const char* Rename = nullptr) {
    QByteArray bytes = ReadFile(DataBackupFileName(NAD));
    const QByteArray nameElement =
        "<name>c" + QByteArray::number(NAD) + "." + QByteArray::fromStdString(Name) + "</name>";
    const qsizetype at = bytes.indexOf(nameElement);
    QVERIFY(at >= 0);
    const qsizetype valueAt = bytes.indexOf("    <value>", at);
    const qsizetype valueEnd = bytes.indexOf("</value>\r\n", valueAt) + 10;
    QVERIFY(valueAt > at && valueEnd > valueAt && bytes.indexOf("</var>", at) > valueEnd);
    if (Rename != nullptr) {
        bytes.replace(at, nameElement.size(), QByteArray("<name>") + Rename + "</name>");
    } else if (Value == nullptr) {
        bytes.remove(valueAt, valueEnd - valueAt);
    } else {
        bytes.replace(valueAt, valueEnd - valueAt, QByteArray("    <value>") + Value + "</value>\r\n");
    }
    WriteFile(DataBackupFileName(NAD), bytes);
}

} // namespace

class RestoreChecksTest : public QObject {
    Q_OBJECT

private slots:
    // Each damaged file, restored into its own controller or replacing a new one from it: refused with the
    // file's code on the row of the file, a line of the controller's hint saying what is wrong, and the
    // memories of every controller as they were.
    void damagedBackupFilesAreRefused_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        for (const bool replace : {false, true}) {
            const char* how = replace ? ", replace" : "";
            QTest::addRow("kernel, one body byte flipped%s", how)
                << "kernel flipped" << replace << int(erInvalidKernelFile) << "Kernel file: checksum";
            QTest::addRow("kernel, one byte short%s", how)
                << "kernel cut" << replace << int(erInvalidKernelFile) << "Kernel file: 12287 bytes";
            QTest::addRow("program cut to 1,000 of 2,978 bytes%s", how)
                << "program cut to 1000" << replace << int(erInvalidProgramFile)
                << "Program file: cut short, 1000 of at least 2408 bytes";
            QTest::addRow("program cut by 100 bytes inside its allocation list%s", how)
                << "program cut by 100" << replace << int(erInvalidProgramFile)
                << "Program file: cut short, 2878 of at least 2978 bytes";
            QTest::addRow("program, one code byte flipped%s", how)
                << "program flipped" << replace << int(erInvalidProgramFile) << "Program file: checksum";
            QTest::addRow("data value 37081x%s", how) << "data value" << replace << int(erInvalidDataFile)
                                                      << "Data file: the value \"37081x\" of NAME";
            QTest::addRow("data record without a value%s", how)
                << "data no value" << replace << int(erInvalidDataFile) << "Data file: NAME has no value";
        }
    }
    void damagedBackupFilesAreRefused() {
        QFETCH(QString, damage);
        QFETCH(bool, replace);
        QFETCH(int, code);
        QFETCH(QString, detail);
        std::optional<Plant> plant;
        plant.emplace(std::vector<sim::SimControllerConfig>{ProgramOf2978Bytes(42), SmallController(43)});
        QVERIFY2(plant->Started(), qPrintable(plant->Error()));
        sim::SimController* source = &plant->Controller(42);
        Session session(QStringLiteral("42,43"));
        TfmMain& main = session.Main();
        session.RunBackup();
        QCOMPARE(session.Row(42)->BackupStatus, int(bsComplete));
        const QByteArray program = ReadFile(ProgramBackupFileName(42));
        QCOMPARE(program.size(), 2978);

        const sim::SimVariable* written = WrittenScalar(*source);
        QVERIFY(written != nullptr);
        detail.replace(QStringLiteral("NAME"), QString::fromStdString(written->Name));
        if (damage == QStringLiteral("kernel flipped")) {
            QByteArray kernel = ReadFile(KernelBackupFileName(42));
            kernel[5000] = static_cast<char>(kernel[5000] ^ 0x01);
            WriteFile(KernelBackupFileName(42), kernel);
        } else if (damage == QStringLiteral("kernel cut")) {
            WriteFile(KernelBackupFileName(42), ReadFile(KernelBackupFileName(42)).chopped(1));
        } else if (damage == QStringLiteral("program cut to 1000")) {
            WriteFile(ProgramBackupFileName(42), program.left(1000));
        } else if (damage == QStringLiteral("program cut by 100")) {
            const auto [alcAt, alcSize] = AllocationListIn(program, source->ProgramHeaderAddress());
            QVERIFY(alcAt < 2878 && alcAt + alcSize == 2978);
            WriteFile(ProgramBackupFileName(42), program.chopped(100));
        } else if (damage == QStringLiteral("program flipped")) {
            QByteArray changed = program;
            changed[500] = static_cast<char>(changed[500] ^ 0x01);
            WriteFile(ProgramBackupFileName(42), changed);
        } else if (damage == QStringLiteral("data value")) {
            EditRecord(42, written->Name, "37081x");
        } else {
            EditRecord(42, written->Name, nullptr);
        }
        if (replace) {
            // The source controller is broken and gone; a new one stands in at 43.
            source = nullptr;
            plant.reset();
            plant.emplace(std::vector<sim::SimControllerConfig>{SmallController(43)});
            QVERIFY2(plant->Started(), qPrintable(plant->Error()));
        } else {
            main.Tree().SetChecked(1, false);
        }
        // The controller written to: the source itself, or the new one.
        sim::SimController& controller = replace ? plant->Controller(43) : *source;
        controller.ResetCounters();
        const ControllerMemories before(controller);
        const QStringList backedUp = main.Context().BackupTorviList;

        RunRestore(main, Choice{.Other = true, .Replace = replace, .Source = "42", .Target = "43"});

        // Nothing was written.
        QCOMPARE(ChangingRequests(controller), 0U);
        QVERIFY(ControllerMemories(controller) == before);
        QCOMPARE(session.RowNADs(), (QList<int>{42, 43}));
        QCOMPARE(main.Context().BackupTorviList, backedUp);
        // The row of the file shows the reason: the red cylinder, the file's code as its hint, and what the
        // test found in the controller column's hint.
        const TNodeData* row = session.Row(42);
        QCOMPARE(row->BackupStatus, code);
        QCOMPARE(row->BackupImage, int(spCylinderError));
        QString text;
        QVERIFY(ErrorText(code, text));
        QCOMPARE(row->BackupHint, text);
        QVERIFY2(row->TorviHint.contains(detail), qPrintable(row->TorviHint));
        QVERIFY2(row->TorviHint.startsWith(QStringLiteral("Nothing written")), qPrintable(row->TorviHint));
        QCOMPARE(row->TorviStatus, int(tsIdle));
        QCOMPARE(main.StatusLED(), int(ledRed));
        ExpectRunCleanedUp(main);
    }

    // Faulty records a restore does not write refuse nothing: the records written are restored, and the
    // hint names each faulty record left out and why. A written faulty record still refuses the data part.
    void faultyRecordsLeftOutRefuseNothing_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("images");
        QTest::addColumn<bool>("other");
        QTest::addColumn<QString>("line");
        for (const bool images : {false, true}) {
            const char* with = images ? ", with kernel and program" : "";
            QTest::addRow("a real without a value, other not chosen%s", with)
                << "no value" << images << false
                << "Not written: Data file: other_real has no value (its class is not chosen)";
            QTest::addRow("a value that does not read, other not chosen%s", with)
                << "bad value" << images << false
                << "Not written: Data file: the value \"37081x\" of other_word does not convert (its class "
                   "is "
                   "not chosen)";
            QTest::addRow("a retentive variable the controller does not have%s", with)
                << "gone" << images << true
                << "Not written: Data file: gone_long has no value (the controller has no such variable)";
            QTest::addRow("a record whose name is no variable name%s", with)
                << "bad name" << images << true
                << "Not written: Data file: record 5 names no variable (\"x46.not a name\")";
            QTest::addRow("a written real without a value%s", with)
                << "no value" << images << true << QString();
        }
    }
    void faultyRecordsLeftOutRefuseNothing() {
        QFETCH(QString, damage);
        QFETCH(bool, images);
        QFETCH(bool, other);
        QFETCH(QString, line);
        sim::SimControllerConfig config = SmallController(46);
        std::uint32_t address = 0x200;
        const auto add = [&config, &address](const char* Name, TTorviVarTyp Typ, bool Retentive,
                                             bool Permanent) {
            sim::SimVariable var;
            var.Name = Name;
            var.Typ = Typ;
            var.Size = 4;
            var.Address = address;
            var.Retentive = Retentive;
            var.Permanent = Permanent;
            config.Variables.push_back(var);
            address += 4;
        };
        add("ret_long", vtLong, true, false);
        add("ee_long", vtLong, false, true);
        add("other_real", vtReal, false, false);
        add("other_word", vtWord, false, false);
        add("more_long", vtLong, true, false);
        Plant plant({config});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(46);
        const std::vector<sim::SimVariable> variables = controller.VariablesNow();
        for (const sim::SimVariable& var : variables) {
            controller.SetVariableValue(var, 0, var.Typ == vtReal ? 0x3FC00000U : 1000U + var.Address);
        }
        Session session(QStringLiteral("46"));
        TfmMain& main = session.Main();
        session.RunBackup();
        QCOMPARE(session.Row(46)->BackupStatus, int(bsComplete));

        if (damage == QStringLiteral("no value")) {
            EditRecord(46, "other_real", nullptr);
        } else if (damage == QStringLiteral("bad value")) {
            EditRecord(46, "other_word", "37081x");
        } else if (damage == QStringLiteral("bad name")) {
            EditRecord(46, "more_long", nullptr, "x46.not a name");
        } else {
            // A record of a retentive variable the program does not have (any more), without a value.
            QByteArray bytes = ReadFile(DataBackupFileName(46));
            bytes.replace("</data>",
                          "  <var>\r\n    <name>c46.gone_long</name>\r\n    <retentive>1</retentive>\r\n"
                          "  </var>\r\n</data>");
            WriteFile(DataBackupFileName(46), bytes);
        }
        // The values change; the restore is to bring the written ones back.
        for (const sim::SimVariable& var : variables) {
            controller.SetVariableValue(var, 0, 7U);
        }
        controller.ResetCounters();

        RunRestore(main, Choice{.Kernel = images,
                                .Program = images,
                                .EE = true,
                                .Retentive = true,
                                .Other = other,
                                .WriteToEE = false});

        const TNodeData* row = session.Row(46);
        ExpectRunCleanedUp(main);
        if (line.isEmpty()) {
            // The record is written: refused before anything changes.
            QCOMPARE(row->BackupStatus, int(erInvalidDataFile));
            QVERIFY2(row->TorviHint.startsWith(
                         QStringLiteral("Nothing written: Data file: other_real has no value")),
                     qPrintable(row->TorviHint));
            QCOMPARE(ChangingRequests(controller), 0U);
            QCOMPARE(main.StatusLED(), int(ledRed));
            return;
        }
        QVERIFY2(row->TorviStatus == tsAnswered, qPrintable(row->TorviHint));
        QCOMPARE(main.StatusLED(), int(ledGreen));
        QVERIFY2(row->TorviHint.contains(line + QStringLiteral("\r\nVariables:  ")),
                 qPrintable(row->TorviHint));
        QCOMPARE(row->TorviHint.count(QStringLiteral("Not written: ")), 1);
        // Every variable of a chosen class whose record is whole has its value back; the others keep 7.
        for (const sim::SimVariable& var : variables) {
            const bool chosen = var.Retentive || var.Permanent || other;
            const bool left = (damage == QStringLiteral("bad name") && var.Name == "more_long") ||
                              (damage == QStringLiteral("bad value") && var.Name == "other_word");
            const std::uint32_t wanted = !chosen || left     ? 7U
                                         : var.Typ == vtReal ? 0x3FC00000U
                                                             : 1000U + var.Address;
            QVERIFY2(controller.VariableValue(var) == wanted, var.Name.c_str());
        }
    }

    // A kernel whose image passes its test is given the source's address as its alias, and only the alias
    // and the checksum change: nothing is stamped.
    void replaceChangesOnlyTheAliasOfATestedKernel_data() {
        QTest::addColumn<int>("kernelSize");
        QTest::newRow("12 KB") << 12 * 1024;
        // Longer than its header's 16-bit length can say: tested by its 32-bit size and what its checksum
        // covers.
        QTest::newRow("256 KB") << 256 * 1024;
    }
    void replaceChangesOnlyTheAliasOfATestedKernel() {
        QFETCH(int, kernelSize);
        sim::SimControllerConfig old = SmallController(44);
        old.KernelSize = static_cast<std::size_t>(kernelSize);
        sim::SimControllerConfig fresh = SmallController(45);
        fresh.HasProgram = false;
        fresh.KernelSize = static_cast<std::size_t>(kernelSize);
        Plant plant({old, fresh});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("44,45"));
        TfmMain& main = session.Main();
        main.Tree().SetChecked(1, false);
        session.RunBackup();
        QCOMPARE(session.Row(44)->BackupStatus, int(bsComplete));
        const QByteArray file = ReadFile(KernelBackupFileName(44));
        QCOMPARE(file.size(), kernelSize);
        // The old controller leaves the network, as a replaced one does: else two controllers would answer
        // to 44 once the new one has its kernel.
        sim::SimFaults gone;
        gone.Silent = true;
        plant.Controller(44).SetFaults(gone);

        RunRestore(main, Choice{.Other = true, .Replace = true, .Source = "44", .Target = "45"});

        sim::SimController& controller = plant.Controller(45);
        QCOMPARE(session.RowNADs(), QList<int>{44});
        QCOMPARE(session.Row(44)->TorviStatus, int(tsAnswered));
        QCOMPARE(controller.CurrentNAD(), 44U);
        const QByteArray written = AsBytes(controller.KernelImage());
        QCOMPARE(written.size(), file.size());
        // The alias (offset 26 of the header at 1024) and the crc (offset 6) differ; every other byte is
        // the file's, the transfer date and the size included.
        for (qsizetype i = 0; i < file.size(); ++i) {
            const bool alias = i >= 1024 + 26 && i < 1024 + 30;
            const bool crc = i >= 1024 + 6 && i < 1024 + 8;
            if (!alias && !crc && written[i] != file[i]) {
                QFAIL(qPrintable(QStringLiteral("byte %1 differs").arg(i)));
            }
        }
        TMemoryStream image(std::vector<std::uint8_t>(written.begin(), written.end()));
        QVERIFY(TestKernelImage(image).Passed());
        QCOMPARE(main.StatusLED(), int(ledGreen));
        ExpectRunCleanedUp(main);
    }
};

TORVI_E2E_TEST_MAIN(RestoreChecksTest)
#include "test_RestoreChecks.moc"
