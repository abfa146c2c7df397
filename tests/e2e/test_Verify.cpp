// The verify against simulated controllers on loopback: right after a backup every part is identical,
// changes on the controller show in the row's compare status and hint, failures leave their codes while
// the other rows go on, a Cancel ends the verify with every row idle, and nothing is ever written to a
// controller or to disk.

#include "BackupFileChecks.h"
#include "ControllerInfo.h"
#include "E2ETest.h"
#include "NodeData.h"
#include "SimPlant.h"
#include "StatusCodes.h"
#include "VerifyWorkflow.h"
#include "WorkflowContext.h"
#include "WriteVarList.h"
#include "uCodeImages.h"
#include "uTagVars.h"
#include "uTorviVars.h"

#include <functional>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QDirIterator>
#include <QMap>
#include <QRegularExpression>

using namespace torvi;
using namespace torvi::e2e;

namespace {

// Each test starts simulated controllers in a Plant, opens a Session on their node addresses and
// makes a backup. It then changes a controller, a backup file or the dialog's choice, and triggers
// the verify action through RunVerify, which answers the parts dialog from a zero-interval timer.
// Expected hints are rebuilt from the controller itself: Summary parses its allocation text and
// counts variables by class, IdenticalHint adds the kernel and program lines, and CRLF joins the
// lines as the row hint does. Request counters are reset right before each verify, so they show
// whether a controller was contacted and that no changing command was sent. Some tests call the
// kernel, program or data part directly on a reset row, to reach cases that a full run stops
// before.
const QString CRLF = QStringLiteral("\r\n");

// Turns a path into the local 8-bit file name encoding for the list and stream loaders, which take
// std::string paths.
std::string Local(const QString& Name) {
    return QFile::encodeName(Name).toStdString();
}

// Looks the box up by object name among the dialog's children; callers dereference the result, so
// each name used must exist there.
QCheckBox* PartBox(const char* Name) {
    return fmReplaceOptions->findChild<QCheckBox*>(QString::fromLatin1(Name));
}

// The dialog's part boxes, as letters: K kernel, P program, E EE, R retentive, O other data, W write to EE.
QString PartsShown() {
    QString parts;
    // The fixed order K, P, E, R, O, W gives one spelling per choice, so the result compares as a
    // plain string with PartsChosen and with the data columns.
    for (const auto& [letter, name] :
         {std::pair{'K', "cbKernel"}, std::pair{'P', "cbProgram"}, std::pair{'E', "cbEE"},
          std::pair{'R', "cbRetentive"}, std::pair{'O', "cbOther"}, std::pair{'W', "cbWriteToEE"}}) {
        if (PartBox(name)->isChecked()) {
            parts += QLatin1Char(letter);
        }
    }
    return parts;
}

// Only the five part boxes are set; the write-to-EE box keeps whatever tick it had. For example
// "PO" ticks Program and Other and unticks Kernel, EE and Retentive.
void ChooseParts(const QString& Parts) {
    PartBox("cbKernel")->setChecked(Parts.contains(u'K'));
    PartBox("cbProgram")->setChecked(Parts.contains(u'P'));
    PartBox("cbEE")->setChecked(Parts.contains(u'E'));
    PartBox("cbRetentive")->setChecked(Parts.contains(u'R'));
    PartBox("cbOther")->setChecked(Parts.contains(u'O'));
}

// Reads the context's choice after the dialog, in the same letter order as PartsShown, so "KPERW"
// means everything except other data.
QString PartsChosen(const WorkflowContext& Context) {
    QString parts;
    for (const auto& [letter, chosen] :
         {std::pair{'K', Context.fSelectedParts.Kernel}, std::pair{'P', Context.fSelectedParts.Program},
          std::pair{'E', Context.fSelectedParts.Data.EE},
          std::pair{'R', Context.fSelectedParts.Data.Retentive},
          std::pair{'O', Context.fSelectedParts.Data.Other},
          std::pair{'W', Context.fSelectedParts.WriteToEE}}) {
        if (chosen) {
            parts += QLatin1Char(letter);
        }
    }
    return parts;
}

// Runs the verify action as a click would: once the dialog shows, Answer runs on it (by default the parts
// are chosen and OK is pressed).
void RunVerifyWith(const std::function<void()>& Answer) {
    // The timer is a child of the dialog and polls at zero interval until the dialog is visible,
    // then stops, schedules its own deletion and answers once. It is started before the trigger,
    // so it can still fire if the action waits inside the dialog.
    auto* timer = new QTimer(fmReplaceOptions);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, Answer] {
        if (fmReplaceOptions->isVisible()) {
            timer->stop();
            timer->deleteLater();
            Answer();
        }
    });
    timer->start(0);
    fmMain->findChild<QAction*>(QStringLiteral("acVerify"))->trigger();
}

// The default "KPERO" chooses all five parts; write to EE is left as the dialog shows it.
void RunVerify(const QString& Parts = QStringLiteral("KPERO")) {
    RunVerifyWith([Parts] {
        ChooseParts(Parts);
        fmReplaceOptions->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });
}

// Sums the counters of every command; zero means the link sent nothing to this controller since
// its last ResetCounters.
std::uint64_t AllRequests(const sim::SimController& Controller) {
    std::uint64_t total = 0;
    for (const auto& [command, count] : Controller.Counters().Requests) {
        total += count;
    }
    return total;
}

// Requests that would change a controller.
std::uint64_t ChangingRequests(const sim::SimController& Controller) {
    std::uint64_t total = 0;
    // Loader and kernel start, flash and data setup, code, data and random writes, and PLC start
    // and stop are the commands counted as changing.
    for (std::uint8_t command : {cmdStartLoader, cmdStartKernel, cmdFlashInit, cmdWriteCode, cmdDataInit,
                                 cmdWriteData, cmdWriteRandom, cmdStartPLC, cmdStopPLC}) {
        total += Controller.Counters().RequestsOf(command);
    }
    return total;
}

// Every file of the folder with its bytes and time of change.
QMap<QString, QByteArray> Snapshot(const QString& Folder) {
    QMap<QString, QByteArray> files;
    // The walk covers only the folder's own entries, hidden and system files included, not its
    // subfolders.
    QDirIterator it(Folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString path = it.next();
        // The key joins the name and the time of change, so a file rewritten with the same bytes
        // still makes the maps unequal; comparing two snapshots checks names, times and bytes
        // together.
        files.insert(it.fileName() + QLatin1Char(' ') +
                         it.fileInfo().lastModified().toString(Qt::ISODateWithMs),
                     ReadFile(path));
    }
    return files;
}

// The summary of the data part for the controller's variables of the chosen classes.
QString Summary(const sim::SimController& Controller, const QString& Parts, int Missing = 0, int Added = 0) {
    TTorviVarList alc;
    // The allocation text is parsed with the controller's own NAD, as the verify does for that
    // row.
    alc.LoadFromText(Controller.AlcText(), static_cast<std::int32_t>(Controller.Config().NAD));
    int ee = 0;
    int retentive = 0;
    int other = 0;
    for (const TTorviVar* var : alc) {
        // Permanent is tested first, so a variable marked both permanent and retentive counts as
        // EE.
        if (var->Permanent()) {
            ee += Parts.contains(u'E') ? 1 : 0;
        } else if (var->Retentive()) {
            retentive += Parts.contains(u'R') ? 1 : 0;
        } else {
            other += Parts.contains(u'O') ? 1 : 0;
        }
    }
    // For example, 3 EE, 2 retentive and 4 other variables with Parts "ER" give "Variables: 5 (3
    // EE, 2 retentive, 0 other)", then "Missing: 0" and "New: 0", joined by CRLF.
    return QStringLiteral("Variables: %1 (%2 EE, %3 retentive, %4 other)\r\nMissing: %5\r\nNew: %6")
        .arg(ee + retentive + other)
        .arg(ee)
        .arg(retentive)
        .arg(other)
        .arg(Missing)
        .arg(Added);
}

// The kernel and program lines appear only when K or P is chosen, but the summary and the data
// line always follow, even when no data class is chosen.
QString IdenticalHint(const sim::SimController& Controller, const QString& Parts) {
    QStringList lines;
    if (Parts.contains(u'K')) {
        lines << QStringLiteral("Kernels are identical");
    }
    if (Parts.contains(u'P')) {
        lines << QStringLiteral("Programs are identical");
    }
    lines << Summary(Controller, Parts) << QStringLiteral("Data values are identical");
    return lines.join(CRLF);
}

// The first variable of the controller that the link reads, is no array and has the type.
const sim::SimVariable* ScalarOf(const sim::SimController& Controller, TTorviVarTyp Typ) {
    // Variables are searched in the controller's own order; nullptr when none fits, which the
    // callers check with QVERIFY.
    for (const sim::SimVariable& var : Controller.Variables()) {
        if (var.IsAccessible() && var.ArrayCount == 1 && var.Typ == Typ) {
            return &var;
        }
    }
    return nullptr;
}

// The first variable of the controller that the link reads, is no array and is kept retentive or in EE.
const sim::SimVariable* RetainedScalarOf(const sim::SimController& Controller) {
    for (const sim::SimVariable& var : Controller.Variables()) {
        if (var.IsAccessible() && var.ArrayCount == 1 && (var.Retentive || var.Permanent)) {
            return &var;
        }
    }
    return nullptr;
}

// Loads the row's data backup file, lets Edit change its tags and saves it back under the same
// name, so the next verify compares against the edited file.
void EditDataFile(int NAD, const std::function<void(TTagVarList&)>& Edit) {
    TTagVarList tags;
    tags.LoadFromXML(Local(DataBackupFileName(NAD)));
    Edit(tags);
    tags.SaveToXML(Local(DataBackupFileName(NAD)), NAD);
}

// The verify has ended: the progress dialog hidden and its Cancel cleared, no progress handler, no stop.
void ExpectRunEnded(TfmMain& Main) {
    // A run that ended normally or through Cancel must leave these four flags cleared, or the next
    // action would start as if cancelled or still reporting progress.
    QVERIFY(!fmProgress->isVisible());
    QVERIFY(!fmProgress->Canceled);
    QVERIFY(!Main.Context().fOperationCanceled);
    QVERIFY(!Main.Context().TorviComm->OnProgress());
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows that its namesake reads
// through QFETCH and QTEST.
class TestVerify : public QObject {
    Q_OBJECT

private slots:
    void rightAfterABackupEveryPartIsIdentical() {
        Plant plant({SmallController(21), SmallController(22)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21,22"));
        TfmMain& main = session.Main();
        session.RunBackup();
        QCOMPARE(session.Row(21)->BackupStatus, int(bsComplete));
        QCOMPARE(session.Row(22)->BackupStatus, int(bsComplete));
        const QMap<QString, QByteArray> files = Snapshot(session.Folder());
        // Six files for the two rows; the later snapshot must equal this one exactly.
        QCOMPARE(files.size(), 6);
        // The light is set red by hand, so a green light afterwards can only come from the verify.
        main.SetStatusLED(ledRed);
        // Counters start at zero here, so the request checks below count the verify alone.
        plant.Controller(21).ResetCounters();
        plant.Controller(22).ResetCounters();

        RunVerify();

        for (int NAD : {21, 22}) {
            const TNodeData* row = session.Row(NAD);
            QCOMPARE(row->CompareStatus, int(cmpIdentical));
            QCOMPARE(row->CompareHint, IdenticalHint(plant.Controller(NAD), QStringLiteral("KPERO")));
            QCOMPARE(row->BackupStatus, int(bsIdle));
            QVERIFY(row->NameLists[MissingNameList - 1].isEmpty());
            QVERIFY(row->NameLists[NewNameList - 1].isEmpty());
            // Some request must have reached each controller, which proves the verify read it
            // rather than judging from files only.
            QVERIFY(AllRequests(plant.Controller(NAD)) > 0);
            QCOMPARE(ChangingRequests(plant.Controller(NAD)), 0U);
        }
        QCOMPARE(main.StatusLED(), int(ledGreen));
        // Same names, times and bytes: the verify wrote nothing into the backup folder.
        QCOMPARE(Snapshot(session.Folder()), files);
        // W is not set by ChooseParts, so its tick here is the one the dialog already had.
        QCOMPARE(PartsChosen(main.Context()), QStringLiteral("KPEROW"));
        ExpectRunEnded(main);
    }

    // The plant of the run command: scan, backup and verify with the dialog's default choice; then one
    // value changes on a controller and the next verify shows it in that row.
    void scanBackupVerifyOfThePlant() {
        sim::SimPlant plantConfig = sim::DefaultPlant();
        for (auto& config : plantConfig.Controllers) {
            // Every controller of the default plant gets ChangeEveryMs 0, so the values read at
            // backup and at verify can agree.
            config.ChangeEveryMs = 0;
        }
        Plant plant(plantConfig.Controllers);
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session;
        TfmMain& main = session.Main();
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        const QString pictures = QStringLiteral(TORVI_TEST_OUTPUT_DIR);
        // The scan builds the rows from the plant, so the session is opened without node
        // addresses.
        main.findChild<QAction*>(QStringLiteral("acScan"))->trigger();
        QCOMPARE(session.RowNADs(), (QList<int>{11, 12, 13}));
        session.RunBackup();
        QCOMPARE(main.StatusLED(), int(ledGreen));

        // Only OK is pressed, so the choice is whatever the dialog shows by default.
        RunVerifyWith([] { fmReplaceOptions->findChild<QPushButton*>(QStringLiteral("btnOK"))->click(); });

        // The default leaves other data out, hence no O and an IdenticalHint built for "KPER".
        QCOMPARE(PartsChosen(main.Context()), QStringLiteral("KPERW"));
        for (int NAD : {11, 12, 13}) {
            const TNodeData* row = session.Row(NAD);
            QCOMPARE(row->CompareStatus, int(cmpIdentical));
            QCOMPARE(row->CompareHint, IdenticalHint(plant.Controller(NAD), QStringLiteral("KPER")));
        }
        QCOMPARE(main.StatusLED(), int(ledGreen));
        QVERIFY(main.grab().save(pictures + QStringLiteral("/after-verify.png")));

        sim::SimController& changed = plant.Controller(12);
        const sim::SimVariable* var = RetainedScalarOf(changed);
        QVERIFY(var != nullptr);
        // XOR with 1 flips the lowest bit, so the value surely differs from the backup whatever it
        // was.
        changed.SetVariableValue(*var, 0, changed.VariableValue(*var) ^ 1);
        RunVerifyWith([] { fmReplaceOptions->findChild<QPushButton*>(QStringLiteral("btnOK"))->click(); });

        QCOMPARE(session.Row(11)->CompareStatus, int(cmpIdentical));
        QCOMPARE(session.Row(13)->CompareStatus, int(cmpIdentical));
        const TNodeData* row = session.Row(12);
        QCOMPARE(row->CompareStatus, int(cmpDifferent));
        // The hint ends with the summary's New line followed by one line naming the changed
        // variable.
        QVERIFY(row->CompareHint.endsWith(QStringLiteral("\r\nNew: 0\r\n") +
                                          QString::fromStdString(var->Name) +
                                          QStringLiteral(" has different value")));
        // A data difference alone leaves the light green; kernel and program differences turn it
        // red, as the data rows of the next test show.
        QCOMPARE(main.StatusLED(), int(ledGreen));
        QVERIFY(main.grab().save(pictures + QStringLiteral("/after-verify-difference.png")));
    }

    void changesOnTheControllerShowInTheRow_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("compare");
        QTest::addColumn<QStringList>("hint"); // SUMMARY and NAME stand for the data summary and the name
        QTest::addColumn<int>("light");
        const QStringList allIdentical{"Kernels are identical", "Programs are identical", "SUMMARY",
                                       "Data values are identical"};
        // Alias and transfer date live in the kernel header, and the expected result shows the
        // compare ignores them.
        QTest::newRow("kernel backup with another alias and transfer date")
            << "kernel file" << int(cmpIdentical) << allIdentical << int(ledGreen);
        // Only the kernel line is expected: once kernels differ, neither program nor data is
        // compared.
        QTest::newRow("kernel backup with one body byte changed")
            << "kernel byte" << int(cmpDifferent) << QStringList{"Kernels are different"} << int(ledRed);
        QTest::newRow("one program code byte")
            << "program byte" << int(cmpDifferent)
            << QStringList{"Kernels are identical", "Programs are different"} << int(ledRed);
        // Word and real rows differ only in the variable type picked by ScalarOf; the light stays
        // green for both.
        QTest::newRow("one word variable") << "word" << int(cmpDifferent)
                                           << QStringList{"Kernels are identical", "Programs are identical",
                                                          "SUMMARY", "NAME has different value"}
                                           << int(ledGreen);
        QTest::newRow("one real variable") << "real" << int(cmpDifferent)
                                           << QStringList{"Kernels are identical", "Programs are identical",
                                                          "SUMMARY", "NAME has different value"}
                                           << int(ledGreen);
    }

    void changesOnTheControllerShowInTheRow() {
        QFETCH(QString, change);
        Plant plant({SmallController(23)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("23"));
        session.RunBackup();
        QCOMPARE(session.Row(23)->BackupStatus, int(bsComplete));
        sim::SimController& controller = plant.Controller(23);
        QString name;
        if (change == QStringLiteral("kernel file")) {
            TMemoryStream image;
            // The backup's header is read, edited and written back into the same stream, then
            // saved over the file.
            QVERIFY(image.LoadFromFile(Local(KernelBackupFileName(23))));
            TKernelHeader header{};
            ReadKernelHeaderFromStream(image, header);
            header.NAD_Alias = 99;
            header.transfer = static_cast<std::int32_t>(EncodeDosDateTime(2020, 2, 29, 12, 30, 0));
            WriteKernelHeader(image, header);
            QVERIFY(image.SaveToFile(Local(KernelBackupFileName(23))));
            // Proves the file really differs from the controller's image, so an identical result
            // means those header fields are skipped.
            QVERIFY(ReadFile(KernelBackupFileName(23)) != AsBytes(controller.KernelImage()));
        } else if (change == QStringLiteral("kernel byte")) {
            QByteArray kernel = ReadFile(KernelBackupFileName(23));
            // XOR 0x04 flips one bit of the byte at offset 6000 of the backup file; the controller
            // is left unchanged.
            kernel[6000] = static_cast<char>(kernel[6000] ^ 0x04);
            QFile file(KernelBackupFileName(23));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(kernel);
        } else if (change == QStringLiteral("program byte")) {
            // The byte 0x300 past the program header is changed in the simulator's code memory
            // directly, not through the link; XOR 0x5A flips four of its bits.
            const std::uint32_t address = controller.ProgramHeaderAddress() + 0x300;
            const std::uint8_t changed = controller.ReadCodeMemory(address, 1).at(0) ^ 0x5A;
            controller.WriteCodeMemory(address, std::span(&changed, 1));
        } else {
            const sim::SimVariable* var =
                ScalarOf(controller, change == QStringLiteral("word") ? vtWord : vtReal);
            QVERIFY(var != nullptr);
            // XOR 0x10 flips one bit, and the name is kept to fill NAME in the expected hint.
            controller.SetVariableValue(*var, 0, controller.VariableValue(*var) ^ 0x10);
            name = QString::fromStdString(var->Name);
        }
        // Reset after every change, so the counters below see only the verify's requests.
        controller.ResetCounters();

        RunVerify();

        const TNodeData* row = session.Row(23);
        QTEST(row->CompareStatus, "compare");
        QFETCH(QStringList, hint);
        // SUMMARY becomes the summary for all three data classes, since RunVerify chooses "KPERO".
        hint.replaceInStrings(QStringLiteral("SUMMARY"), Summary(controller, QStringLiteral("KPERO")));
        hint.replaceInStrings(QStringLiteral("NAME"), name);
        QCOMPARE(row->CompareHint, hint.join(CRLF));
        QTEST(session.Main().StatusLED(), "light");
        // When kernel or program differ the data part never runs, so no random read reaches the
        // controller.
        if (change == QStringLiteral("program byte") || change == QStringLiteral("kernel byte")) {
            // The data part did not run.
            QCOMPARE(controller.Counters().RequestsOf(cmdReadRandom), 0U);
        }
        QCOMPARE(ChangingRequests(controller), 0U);
        ExpectRunEnded(session.Main());
    }

    void dataFilesAndChoices_data() {
        QTest::addColumn<QString>("parts");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("hint"); // SUMMARY stands for the summary of the chosen classes
        QTest::newRow("kernel not chosen: the hint starts with the program")
            << "PERO"
            << ""
            << "Programs are identical\r\nSUMMARY\r\nData values are identical";
        QTest::newRow("only retentive data") << "R"
                                             << ""
                                             << "SUMMARY\r\nData values are identical";
        QTest::newRow("only EE and other data") << "EO"
                                                << ""
                                                << "SUMMARY\r\nData values are identical";
        // With every tag ignored nothing is counted, not even as new, although the controller has
        // variables.
        QTest::newRow("every tag ignored: nothing compared, counted or new")
            << "ERO"
            << "ignore all"
            << "Variables: 0 (0 EE, 0 retentive, 0 other)\r\nMissing: 0\r\nNew: 0\r\n"
               "Data values are identical";
        // Missing and new names do not make the row different; only the counts in the summary
        // change.
        QTest::newRow("a tag without a variable, a variable without a tag")
            << "ERO"
            << "swap one"
            << "SUMMARY\r\nData values are identical";
    }

    void dataFilesAndChoices() {
        QFETCH(QString, parts);
        QFETCH(QString, edit);
        QFETCH(QString, hint);
        Plant plant({SmallController(24)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("24"));
        session.RunBackup();
        QCOMPARE(session.Row(24)->BackupStatus, int(bsComplete));
        sim::SimController& controller = plant.Controller(24);
        // Taken before any edit, from the controller's variables of the chosen classes.
        QString summary = Summary(controller, parts);
        if (edit == QStringLiteral("ignore all")) {
            EditDataFile(24, [](TTagVarList& Tags) {
                for (TTagVar* tag : Tags) {
                    tag->SetIgnore(true);
                }
            });
        } else if (edit == QStringLiteral("swap one")) {
            // The first tag of a variable of any class goes, a tag of no variable comes.
            EditDataFile(24, [](TTagVarList& Tags) {
                // The first tag of the file is dropped and a tag naming a variable the controller
                // lacks is added.
                const std::unique_ptr<TTagVar> gone(Tags.GetItem(0));
                Tags.Remove(gone.get());
                Tags.Add(std::make_unique<TTagVar>("c24.no_such_variable=1"));
            });
            TTorviVarList alc;
            alc.LoadFromText(controller.AlcText(), 24);
            const TTorviVar& first = *alc.GetItem(0);
            // The class of the controller's first variable decides which count drops by one.
            const QString firstClass = first.Permanent() ? "E" : first.Retentive() ? "R" : "O";
            QVERIFY(parts.contains(firstClass));
            // Splitting on non-digits keeps the six numbers of the summary; for "Variables: 10 (3
            // EE, 2 retentive, 5 other)", Missing 0 and New 0 that is 10, 3, 2, 5, 0, 0.
            const QStringList counts = summary.split(QRegularExpression("[^0-9]+"), Qt::SkipEmptyParts);
            QStringList less = counts;
            // With a retentive first variable the example becomes 9 in total and 1 retentive, and
            // Missing and New become 1 each.
            less[0] = QString::number(counts[0].toInt() - 1);
            const int classIndex = firstClass == "E" ? 1 : firstClass == "R" ? 2 : 3;
            less[classIndex] = QString::number(counts[classIndex].toInt() - 1);
            summary = QStringLiteral("Variables: %1 (%2 EE, %3 retentive, %4 other)\r\nMissing: 1\r\nNew: 1")
                          .arg(less[0], less[1], less[2], less[3]);
        }
        controller.ResetCounters();

        RunVerify(parts);

        const TNodeData* row = session.Row(24);
        QCOMPARE(row->CompareHint, hint.replace(QStringLiteral("SUMMARY"), summary));
        QCOMPARE(row->CompareStatus, int(cmpIdentical));
        QCOMPARE(session.Main().StatusLED(), int(ledGreen));
        if (edit == QStringLiteral("ignore all")) {
            // All tags ignored means no variable is read, so no random read is sent.
            QCOMPARE(controller.Counters().RequestsOf(cmdReadRandom), 0U);
        }
        if (edit == QStringLiteral("swap one")) {
            // The missing name is listed without the "c24." prefix and value of the added tag.
            QCOMPARE(row->NameLists[MissingNameList - 1], QStringList{"no_such_variable"});
            QCOMPARE(row->NameLists[NewNameList - 1].size(), 1);
        }
        ExpectRunEnded(session.Main());
    }

    // A data file that loads no variables at all fails the file test of the row; the data part itself
    // then counts every controller variable as new and finds nothing different.
    void dataFileThatLoadsNoVariables() {
        Plant plant({SmallController(25)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("25"));
        session.RunBackup();
        {
            QFile file(DataBackupFileName(25));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // A well-formed XML file with an empty data element, so it loads but yields no
            // variables.
            file.write("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<data>\r\n</data>\r\n");
        }
        TNodeData* row = session.Row(25);

        RunVerify(QStringLiteral("ERO"));

        // The row's file test fails with the invalid data file code and the compare never starts.
        QCOMPARE(row->BackupStatus, int(erInvalidDataFile));
        QCOMPARE(row->CompareStatus, int(cmpIdle));
        QCOMPARE(session.Main().StatusLED(), int(ledRed));

        WorkflowContext& context = session.Main().Context();
        // The row is reset and its controller info read again, as a run would before its parts, so
        // VerifyData can be called on its own.
        session.Main().Tree().ResetNode(row);
        QVERIFY(ControllerInfo(context).ReadPLCInfo(row, false));
        QVERIFY(VerifyWorkflow(context).VerifyData(row));
        TTorviVarList alc;
        alc.LoadFromText(plant.Controller(25).AlcText(), 25);
        QCOMPARE(row->CompareStatus, int(cmpIdentical));
        // Every controller variable counts as new, hence New equals the allocation list's count.
        QCOMPARE(row->CompareHint,
                 QStringLiteral("Variables: 0 (0 EE, 0 retentive, 0 other)\r\nMissing: 0\r\n"
                                "New: %1\r\nData values are identical")
                     .arg(alc.Count()));
        // The part was called outside a run, so the test hides the progress form itself before the
        // next test.
        fmProgress->HideForm();
    }

    void missingFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("parts");
        QTest::addColumn<int>("compare");
        QTest::addColumn<int>("light");
        QTest::newRow("kernel") << "kernel"
                                << "KPERO" << int(cmpIdle) << int(ledRed);
        QTest::newRow("program") << "program"
                                 << "KPERO" << int(cmpIdle) << int(ledRed);
        QTest::newRow("data") << "data"
                              << "KPERO" << int(cmpIdle) << int(ledRed);
        // The kernel file is still missing from the file test, but with the kernel not chosen the
        // other parts run and agree.
        QTest::newRow("kernel, not chosen") << "kernel"
                                            << "PERO" << int(cmpIdentical) << int(ledGreen);
    }

    void missingFiles() {
        QFETCH(QString, file);
        QFETCH(QString, parts);
        Plant plant({SmallController(26), SmallController(27)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("26,27"));
        session.RunBackup();
        const QString name = file == "kernel"    ? KernelBackupFileName(26)
                             : file == "program" ? ProgramBackupFileName(26)
                                                 : DataBackupFileName(26);
        // Only row 26 loses a file; row 27 keeps all of its own.
        QVERIFY(QFile::remove(name));
        plant.Controller(26).ResetCounters();

        RunVerify(parts);

        const TNodeData* row = session.Row(26);
        QTEST(row->CompareStatus, "compare");
        // The file test failed with the code of the missing file, which the renewed backup hint turns
        // into "backup files missing".
        QCOMPARE(row->BackupStatus, int(bsMissing));
        QVERIFY(row->BackupHint.contains(FileMissingText));
        if (row->CompareStatus == cmpIdle) {
            QVERIFY(row->CompareHint.isEmpty());
            // The file test fails before any contact, so controller 26 received no request at all.
            QCOMPARE(AllRequests(plant.Controller(26)), 0U);
        }
        // The failure of one row does not stop the next.
        QCOMPARE(session.Row(27)->CompareStatus, int(cmpIdentical));
        QTEST(session.Main().StatusLED(), "light");
        ExpectRunEnded(session.Main());
    }

    // The file test of the row finds the file unreadable, with the code the backup gives it; a part that
    // finds it so itself (the file turned unreadable after the test) fails with its own code.
    void unreadableBackupFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("backup");
        QTest::addColumn<int>("partBackup");
        QTest::addColumn<int>("partCompare");
        QTest::newRow("kernel") << "kernel" << int(erReadingKernelFile) << int(erReadingKernelFile)
                                << int(cmpDifferent);
        // The program part's failure leaves the compare status running, unlike the kernel and data
        // parts, which leave it different.
        QTest::newRow("program") << "program" << int(erReadingProgramFile) << int(erReadingProgramFile)
                                 << int(cmpRunning);
        // The data file test reports an invalid data file, while the data part itself reports an
        // XML load error.
        QTest::newRow("data") << "data" << int(erInvalidDataFile) << int(erLoadingXml) << int(cmpDifferent);
    }

    void unreadableBackupFile() {
        QFETCH(QString, file);
        Plant plant({SmallController(28), SmallController(29)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("28,29"));
        session.RunBackup();
        const QString name = file == "kernel"    ? KernelBackupFileName(28)
                             : file == "program" ? ProgramBackupFileName(28)
                                                 : DataBackupFileName(28);
        {
            // The file is unreadable only inside this scope; a process that can read it anyway
            // cannot show the case, so the test is skipped.
            UnreadableFile unreadable(name);
            if (!unreadable.Effective()) {
                QSKIP("this process may read a file without read permission");
            }
            RunVerify();
            const TNodeData* row = session.Row(28);
            QTEST(row->BackupStatus, "backup");
            QCOMPARE(row->CompareStatus, int(cmpIdle));
            QCOMPARE(session.Row(29)->CompareStatus, int(cmpIdentical));
            QCOMPARE(session.Main().StatusLED(), int(ledRed));
            ExpectRunEnded(session.Main());
        }
        // Out of the scope the file is readable again, so ReadPLCInfo works before the part is
        // called.
        TNodeData* row = session.Row(28);
        WorkflowContext& context = session.Main().Context();
        session.Main().Tree().ResetNode(row);
        QVERIFY(ControllerInfo(context).ReadPLCInfo(row, false));
        // Set to running as a run would before its parts, so partCompare shows what the part
        // itself leaves behind.
        row->CompareStatus = cmpRunning;
        VerifyWorkflow part(context);
        {
            // Made unreadable again after the row was prepared: the file turned unreadable after
            // the test.
            UnreadableFile unreadable(name);
            const bool ok = file == "kernel"    ? part.VerifyKernel(row)
                            : file == "program" ? part.VerifyProgram(row)
                                                : part.VerifyData(row);
            QVERIFY(!ok);
        }
        QTEST(row->BackupStatus, "partBackup");
        QTEST(row->CompareStatus, "partCompare");
        fmProgress->HideForm();
    }

    void allocationListThatDoesNotParse() {
        // The session outlives the first plant, so its rows and backup files carry over to the
        // second one.
        Session session(QStringLiteral("30,31"));
        {
            Plant plant({SmallController(30), SmallController(31)});
            QVERIFY2(plant.Started(), qPrintable(plant.Error()));
            session.RunBackup();
            QCOMPARE(session.Row(30)->BackupStatus, int(bsComplete));
        }
        // The second plant serves node 30 with allocation text that does not parse; node 31 is
        // unchanged.
        auto broken = SmallController(30);
        broken.ContentFaults.AlcBadText = true;
        Plant plant({broken, SmallController(31)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));

        RunVerify(QStringLiteral("ERO"));

        const TNodeData* row = session.Row(30);
        // The parse failure goes into the Torvi status and hint, while the compare ends different
        // rather than idle.
        QCOMPARE(row->TorviStatus, int(erParsingAlc));
        QCOMPARE(row->TorviHint, QStringLiteral("Error parsing allocation file"));
        QCOMPARE(row->CompareStatus, int(cmpDifferent));
        QCOMPARE(session.Row(31)->CompareStatus, int(cmpIdentical));
        QCOMPARE(session.Main().StatusLED(), int(ledRed));
        ExpectRunEnded(session.Main());
    }

    void controllerThatDoesNotAnswer() {
        Plant plant({SmallController(32), SmallController(33)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("32,33"));
        session.RunBackup();
        sim::SimFaults faults;
        // Silent makes controller 32 send no answers, so the link reports no connection for that
        // row.
        faults.Silent = true;
        plant.Controller(32).SetFaults(faults);

        RunVerify();

        const TNodeData* row = session.Row(32);
        QCOMPARE(row->TorviStatus, int(erNoConnection));
        QCOMPARE(row->TorviHint, QStringLiteral("No connection"));
        QCOMPARE(row->CompareStatus, int(cmpIdle));
        QCOMPARE(session.Row(33)->CompareStatus, int(cmpIdentical));
        QCOMPARE(session.Main().StatusLED(), int(ledRed));
        ExpectRunEnded(session.Main());
    }

    // The controller fails the program read: the row takes the communicator's code, its compare status
    // ends idle, the data part does not run, and the next row is verified.
    void programReadThatFails() {
        auto first = SmallController(36);
        // A 60 KB program makes the read long enough to pass through 20 percent progress.
        first.ProgramCodeSize = 60 * 1024;
        Plant plant({first, SmallController(37)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("36,37"));
        TfmMain& main = session.Main();
        session.RunBackup();
        QCOMPARE(main.StatusLED(), int(ledGreen));
        sim::SimController& controller = plant.Controller(36);
        // At 20 percent of row 36's program read, further code reads are refused with md_BADRAM
        // and the counters are cleared, so the random read check counts only from the failure on.
        WhenDuringTransfer refuse(
            [] { return ProgressAt(QStringLiteral("Reading program from Torvi 36"), 0.2); },
            [&controller] {
                sim::SimFaults faults;
                faults.RefuseWith = md_BADRAM;
                faults.Commands = {cmdReadCode};
                controller.SetFaults(faults);
                controller.ResetCounters();
            });

        RunVerify();

        QVERIFY(refuse.Done());
        const TNodeData* row = session.Row(36);
        // The refusal reaches the row as the status of ecBadRAM with the hint "RAM fail".
        QCOMPARE(row->TorviStatus, StatusOfErrorCode(ecBadRAM));
        QCOMPARE(row->TorviHint, QStringLiteral("RAM fail"));
        QCOMPARE(row->CompareStatus, int(cmpIdle));
        // Only the kernel line remains, since the program compare never finished.
        QCOMPARE(row->CompareHint, QStringLiteral("Kernels are identical"));
        QCOMPARE(controller.Counters().RequestsOf(cmdReadRandom), 0U);
        QCOMPARE(session.Row(37)->CompareStatus, int(cmpIdentical));
        QCOMPARE(main.StatusLED(), int(ledRed));
        ExpectRunEnded(main);
    }

    void cancelDuringTheFirstRowsProgramRead() {
        auto first = SmallController(34);
        first.ProgramCodeSize = 60 * 1024;
        Plant plant({first, SmallController(35)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("34,35"));
        TfmMain& main = session.Main();
        session.RunBackup();
        QCOMPARE(main.StatusLED(), int(ledGreen));
        // Counters of the second controller are cleared, so zero requests afterwards proves the
        // cancelled run never reached it.
        plant.Controller(35).ResetCounters();

        WhenDuringTransfer cancel(
            [] { return ProgressAt(QStringLiteral("Reading program from Torvi 34"), 0.2); },
            [] { QTest::mouseClick(fmProgress->btnCancel, Qt::LeftButton); });
        RunVerify();
        QVERIFY(cancel.Done());

        for (int NAD : {34, 35}) {
            const TNodeData* row = session.Row(NAD);
            QCOMPARE(row->TorviStatus, int(tsIdle));
            QCOMPARE(row->CompareStatus, int(cmpIdle));
            QCOMPARE(row->BackupStatus, int(bsIdle));
        }
        QCOMPARE(AllRequests(plant.Controller(35)), 0U);
        // A cancelled run leaves the light gray, neither green nor red.
        QCOMPARE(main.StatusLED(), int(ledGray));
        ExpectRunEnded(main);

        // The flags are cleared for the next action.
        RunVerify();
        QCOMPARE(session.Row(34)->CompareStatus, int(cmpIdentical));
        QCOMPARE(session.Row(35)->CompareStatus, int(cmpIdentical));
        QCOMPARE(main.StatusLED(), int(ledGreen));
    }

    void dialogShowsAndTakesTheChoice_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK takes the boxes") << "KPER"
                                            << "PO" << true;
        QTest::newRow("OK takes the boxes, write to EE unticked") << "KPEROW"
                                                                  << "KE" << true;
        QTest::newRow("Cancel changes nothing") << "KPERW"
                                                << "O" << false;
    }

    void dialogShowsAndTakesTheChoice() {
        QFETCH(QString, before);
        QFETCH(QString, chosen);
        QFETCH(bool, ok);
        Session session(QStringLiteral("36"));
        TfmMain& main = session.Main();
        WorkflowContext& context = main.Context();
        // The initializer follows the fields in order: kernel, program, then EE, retentive and
        // other data, then write to EE.
        context.fSelectedParts = {before.contains(u'K'),
                                  before.contains(u'P'),
                                  {before.contains(u'E'), before.contains(u'R'), before.contains(u'O')},
                                  before.contains(u'W')};
        TNodeData* row = session.Row(36);
        // The row gets a status and hint from before, so a Cancel can be seen to leave them as
        // they were.
        row->CompareStatus = cmpDifferent;
        row->CompareHint = QStringLiteral("from before");
        main.SetStatusLED(ledGreen);

        QString shown;
        RunVerifyWith([&] {
            shown = PartsShown();
            ChooseParts(chosen);
            // Write to EE is unticked in every row, so the expected chosen strings never contain
            // W.
            PartBox("cbWriteToEE")->setChecked(false);
            fmReplaceOptions
                ->findChild<QPushButton*>(ok ? QStringLiteral("btnOK") : QStringLiteral("btnCancel"))
                ->click();
        });

        // The dialog opened showing exactly the context's earlier choice.
        QCOMPARE(shown, before);
        if (ok) {
            QCOMPARE(PartsChosen(context), chosen);
            // No backup files for the row: it fails its file test.
            QCOMPARE(row->CompareStatus, int(cmpIdle));
            QCOMPARE(main.StatusLED(), int(ledRed));
        } else {
            QCOMPARE(PartsChosen(context), before);
            QCOMPARE(row->CompareStatus, int(cmpDifferent));
            QCOMPARE(row->CompareHint, QStringLiteral("from before"));
            QCOMPARE(main.StatusLED(), int(ledGreen));
        }
        ExpectRunEnded(main);
    }
};

TORVI_E2E_TEST_MAIN(TestVerify)
#include "test_Verify.moc"
