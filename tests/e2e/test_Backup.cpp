// The backup against simulated controllers on loopback: the files hold exactly the controllers' memories
// and values, five older generations are kept, ignore flags carry over, failures leave their codes and
// never damage an earlier backup, and Cancel stops the whole backup at once.

#include "BackupFileChecks.h"
#include "BackupWorkflow.h"
#include "CommProgress.h"
#include "E2ETest.h"
#include "NodeData.h"
#include "SimPlant.h"
#include "StatusCodes.h"
#include "StopSignals.h"
#include "fAbout.h"
#include "fHelp.h"
#include "uTagVars.h"
#include "uTorviVars.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <csignal>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace torvi;
using namespace torvi::e2e;

namespace {

QString KernelFile(int NAD) {
    return KernelBackupFileName(NAD);
}
QString ProgramFile(int NAD) {
    return ProgramBackupFileName(NAD);
}
QString DataFile(int NAD) {
    return DataBackupFileName(NAD);
}

std::string Local(const QString& Name) {
    return QFile::encodeName(Name).toStdString();
}

std::string ElementKey(const std::string& Name, bool IsArray, std::int32_t Index) {
    return IsArray ? Name + "[" + std::to_string(Index) + "]" : Name;
}

// The value a variable element of the controller shows in a data file, as a number.
double ExpectedValue(const sim::SimVariable& Var, std::uint32_t Raw) {
    switch (Var.Typ) {
    case vtBit:
        return Raw & 0xFFU;
    case vtWord:
        return Raw & 0xFFFFU;
    case vtInt:
        return static_cast<std::int16_t>(Raw & 0xFFFFU);
    case vtLong:
        return static_cast<std::int32_t>(Raw);
    case vtReal:
        return std::bit_cast<float>(Raw);
    default:
        return 0;
    }
}

// The data file holds one record per variable of the controller's allocation list, and each readable
// element's value, retentive and EE flag as the controller has them.
void ExpectDataFileMatches(const sim::SimController& Controller, const QString& FileName) {
    TTagVarList tags;
    tags.LoadFromXML(Local(FileName));
    TTorviVarList alc;
    alc.LoadFromText(Controller.AlcText(), static_cast<std::int32_t>(Controller.Config().NAD));
    QVERIFY(alc.Count() > 0);
    QCOMPARE(tags.Count(), alc.Count());

    std::map<std::string, const TTagVar*> byName;
    for (const TTagVar* tag : tags) {
        QCOMPARE(tag->NAD(), static_cast<std::int32_t>(Controller.Config().NAD));
        byName.emplace(ElementKey(tag->Name(), tag->IsArray(), tag->ArrayIndex()), tag);
    }
    int checked = 0;
    for (const sim::SimVariable& var : Controller.Variables()) {
        if (!var.IsAccessible()) {
            continue;
        }
        for (std::int32_t index = 0; index < var.ArrayCount; ++index) {
            const std::string key = ElementKey(var.Name, var.ArrayCount > 1, index);
            const auto found = byName.find(key);
            QVERIFY2(found != byName.end(), key.c_str());
            const TTagVar& tag = *found->second;
            QCOMPARE(tag.Retentive(), var.Retentive);
            QCOMPARE(tag.Permanent(), var.Permanent);
            QVERIFY(!tag.Ignore());
            const double expected = ExpectedValue(var, Controller.VariableValue(var, index));
            if (!std::isfinite(expected)) {
                continue;
            }
            const std::string& text = tag.WriteValue();
            double value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            QVERIFY2(error == std::errc() && end == text.data() + text.size(), (key + " = " + text).c_str());
            if (var.Typ == vtReal) {
                QCOMPARE(static_cast<float>(value), static_cast<float>(expected));
            } else {
                QCOMPARE(value, expected);
            }
            ++checked;
        }
    }
    QVERIFY(checked > 20);
}

// The three current files hold the controller's kernel, program and values.
void ExpectBackupOf(const sim::SimController& Controller) {
    const int NAD = static_cast<int>(Controller.Config().NAD);
    QCOMPARE(ReadFile(KernelFile(NAD)), AsBytes(Controller.KernelImage()));
    QCOMPARE(ReadFile(ProgramFile(NAD)), AsBytes(Controller.ProgramImage()));
    ExpectDataFileMatches(Controller, DataFile(NAD));
}

// The first readable variables of the controller: scalars and one array of at least two elements.
struct Picked {
    const sim::SimVariable* Scalar1 = nullptr;
    const sim::SimVariable* Scalar2 = nullptr;
    const sim::SimVariable* Array = nullptr;
};
Picked PickVariables(const sim::SimController& Controller) {
    Picked picked;
    for (const sim::SimVariable& var : Controller.Variables()) {
        if (!var.IsAccessible() || var.ReadOnly || var.Typ == vtReal) {
            continue;
        }
        if (var.ArrayCount > 1) {
            picked.Array = picked.Array != nullptr ? picked.Array : &var;
        } else if (picked.Scalar1 == nullptr) {
            picked.Scalar1 = &var;
        } else if (picked.Scalar2 == nullptr) {
            picked.Scalar2 = &var;
        }
    }
    return picked;
}

QStringList FilesIn(const QString& Folder) {
    QStringList names =
        QDir(Folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

QMap<QString, QByteArray> Snapshot(const QString& Folder) {
    QMap<QString, QByteArray> files;
    for (const QString& name : FilesIn(Folder)) {
        files.insert(name, ReadFile(QDir(Folder).filePath(name)));
    }
    return files;
}

// Makes a folder refuse new files and renames, also for a process that may override file permissions:
// the folder loses its write permission and this thread (the one that writes the backup files) its
// capability to override permissions. Undone when it goes.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& Folder) : fFolder(Local(Folder)) {
        ::chmod(fFolder.c_str(), 0555);
        fBind.emplace();
    }
    ~ReadOnlyFolder() {
        fBind.reset();
        ::chmod(fFolder.c_str(), 0755);
    }
    // A file cannot be made in the folder.
    bool Effective() const {
        const std::string probe = fFolder + "/probe";
        FILE* file = std::fopen(probe.c_str(), "w");
        if (file == nullptr) {
            return true;
        }
        std::fclose(file);
        std::remove(probe.c_str());
        return false;
    }

private:
    std::string fFolder;
    std::optional<test::PermissionsBind> fBind;
};

std::uint64_t AllRequests(const sim::SimController& Controller) {
    std::uint64_t total = 0;
    for (const auto& [command, count] : Controller.Counters().Requests) {
        total += count;
    }
    return total;
}

} // namespace

class BackupTest : public QObject {
    Q_OBJECT

private slots:
    // The main road of a new user: Scan, then Backup, on the simulated plant. Pictures of the window
    // after each step and of the progress dialog during the backup land in the build folder.
    void scanThenBackupOfThePlant() {
        Plant plant(sim::DefaultPlant().Controllers);
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session;
        TfmMain& main = session.Main();
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        const QString pictures = QStringLiteral(TORVI_TEST_OUTPUT_DIR);

        main.findChild<QAction*>(QStringLiteral("acScan"))->trigger();
        QCOMPARE(session.RowNADs(), (QList<int>{11, 12, 13}));
        QVERIFY(main.findChild<QAction*>(QStringLiteral("acBackup"))->isEnabled());
        QVERIFY(main.grab().save(pictures + QStringLiteral("/after-scan.png")));

        WhenDuringTransfer picture(
            [] { return ProgressAt(QStringLiteral("Saving program backup from Torvi 12"), 0.5); },
            [&pictures] {
                fmProgress->grab().save(pictures + QStringLiteral("/progress.png"));
                fmMain->grab().save(pictures + QStringLiteral("/during-backup.png"));
            });
        session.RunBackup();
        QVERIFY(picture.Done());
        for (int NAD : {11, 12, 13}) {
            const TNodeData* row = session.Row(NAD);
            QCOMPARE(row->BackupStatus, 1);
            QCOMPARE(ReadFile(KernelFile(NAD)), AsBytes(plant.Controller(NAD).KernelImage()));
            QCOMPARE(ReadFile(ProgramFile(NAD)), AsBytes(plant.Controller(NAD).ProgramImage()));
            QVERIFY(row->VarButtonVisible && row->VarButtonEnabled);
        }
        QCOMPARE(main.StatusLED(), 1);
        QCOMPARE(main.Context().BackupTorviList, (QStringList{"11", "12", "13"}));
        QVERIFY(main.Context().NewTorviList.isEmpty());
        QVERIFY(main.grab().save(pictures + QStringLiteral("/after-backup.png")));
    }

    void backupOfAllRowsSavesTheControllersMemoriesAndValues() {
        Plant plant({SmallController(31), SmallController(32), SmallController(33)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("31,33"), QStringLiteral("32"));
        TfmMain& main = session.Main();
        int paints = 0;
        struct PaintCounter : QObject {
            int& Count;
            explicit PaintCounter(int& count) : Count(count) {}
            bool eventFilter(QObject*, QEvent* event) override {
                Count += event->type() == QEvent::Paint ? 1 : 0;
                return false;
            }
        } counter(paints);
        fmProgress->pbProgress->installEventFilter(&counter);

        session.RunBackup();

        for (int NAD : {31, 32, 33}) {
            const TNodeData* row = session.Row(NAD);
            QCOMPARE(row->BackupStatus, 1);
            QCOMPARE(row->TorviStatus, 5);
            QCOMPARE(row->CompareStatus, 0);
            QCOMPARE(row->BackupImage, 11); // cylinder with a green tick
            QVERIFY(row->VarButtonVisible && row->VarButtonEnabled);
            ExpectBackupOf(plant.Controller(static_cast<std::uint32_t>(NAD)));
            if (QTest::currentTestFailed()) {
                return;
            }
            // The description of the three files.
            const QStringList lines = row->BackupHint.split(QStringLiteral("\r\n"));
            const QRegularExpression created(
                QStringLiteral("^  Created: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
            QCOMPARE(lines.value(0), QStringLiteral("Kernel"));
            QVERIFY(created.match(lines.value(1)).hasMatch());
            QCOMPARE(lines.value(2),
                     QStringLiteral("  File size: %1 bytes").arg(plant.Controller(NAD).KernelImage().size()));
            const int program = static_cast<int>(lines.indexOf(QStringLiteral("Program")));
            QCOMPARE(lines.value(program - 1), BackupHintSeparator);
            QVERIFY(created.match(lines.value(program + 1)).hasMatch());
            QCOMPARE(
                lines.value(program + 2),
                QStringLiteral("  File size: %1 bytes").arg(plant.Controller(NAD).ProgramImage().size()));
            QVERIFY(lines.value(program + 3).startsWith(QStringLiteral("  Transfer date: 20")));
            QCOMPARE(lines.value(program + 4), BackupHintSeparator);
            QCOMPARE(lines.mid(program + 5, 1), QStringList{QStringLiteral("Data")});
            QVERIFY(created.match(lines.value(program + 6)).hasMatch());
            QCOMPARE(lines.value(program + 7),
                     QStringLiteral("  File size: %1 bytes").arg(QFileInfo(DataFile(NAD)).size()));
            QCOMPARE(lines.size(), program + 8);
        }
        // Nothing but the nine files, no temporary left behind.
        QCOMPARE(FilesIn(session.Folder()).size(), 9);
        QCOMPARE(main.Context().BackupTorviList, (QStringList{"31", "33", "32"}));
        QVERIFY(main.Context().NewTorviList.isEmpty());
        QCOMPARE(main.StatusLED(), 1);
        // The end of the backup.
        QVERIFY(!fmProgress->isVisible());
        QVERIFY(!fmProgress->Canceled);
        QVERIFY(!main.Context().fOperationCanceled);
        QVERIFY(!main.Context().TorviComm->OnProgress());
        QCOMPARE(main.Context().CurrentNodeIndex(), -1);
        QCOMPARE(main.Context().CurrentColumn(), -1);
        // The progress bar was painted while the transfers ran.
        QVERIFY(paints > 0);
    }

    void confirmationCancelledChangesNothing() {
        Plant plant({SmallController(34)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("34"));
        TfmMain& main = session.Main();
        main.SetStatusLED(2);
        QTimer::singleShot(0, fmReplaceOptions, [] { fmReplaceOptions->btnCancel->click(); });
        main.findChild<QAction*>(QStringLiteral("acBackup"))->trigger();
        QCOMPARE(FilesIn(session.Folder()), QStringList());
        QCOMPARE(session.Row(34)->BackupStatus, 5);
        QCOMPARE(main.StatusLED(), 2);
        QCOMPARE(main.Context().BackupTorviList, QStringList{"34"});
        QCOMPARE(AllRequests(plant.Controller(34)), 0U);
    }

    void noTickedRowTurnsTheLightGreen() {
        Session session(QStringLiteral("35"), QStringLiteral("36"));
        TfmMain& main = session.Main();
        main.Tree().SetAllCheckStates(false);
        Session::ConfirmWhenShown();
        BackupWorkflow(main.Context()).acBackupExecute();
        QCOMPARE(main.StatusLED(), 1);
        QCOMPARE(main.Context().BackupTorviList, QStringList{"35"});
        QCOMPARE(main.Context().NewTorviList, QStringList{"36"});
    }

    void sixBackupsKeepFiveOlderGenerations() {
        Plant plant({SmallController(41)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("41"));
        sim::SimController& controller = plant.Controller(41);
        const sim::SimVariable* marker = PickVariables(controller).Scalar1;
        QVERIFY(marker != nullptr);
        const auto markerIn = [marker](const QString& file) {
            TTagVarList tags;
            tags.LoadFromXML(Local(file));
            const TTagVar* tag = tags.GetByNameWithArrayIndex(marker->Name);
            return tag != nullptr ? QString::fromStdString(tag->WriteValue()) : QStringLiteral("none");
        };
        for (int backup = 1; backup <= 7; ++backup) {
            controller.SetVariableValue(*marker, 0, static_cast<std::uint32_t>(backup));
            session.RunBackup();
            QCOMPARE(session.Row(41)->BackupStatus, 1);
            // The current file holds this backup, ".001" the one before, ... ".005" the oldest kept.
            for (int generation = 0; generation <= BackupGenerations; ++generation) {
                const QString name =
                    generation == 0 ? DataFile(41) : GenerationFileName(DataFile(41), generation);
                if (generation < backup) {
                    QCOMPARE(markerIn(name), QString::number(backup - generation));
                } else {
                    QVERIFY2(!QFileInfo::exists(name), qPrintable(name));
                }
            }
        }
        for (const QString& file : {KernelFile(41), ProgramFile(41), DataFile(41)}) {
            for (int generation = 1; generation <= BackupGenerations; ++generation) {
                QVERIFY(QFileInfo::exists(GenerationFileName(file, generation)));
            }
            QVERIFY(!QFileInfo::exists(GenerationFileName(file, 6)));
        }
        QCOMPARE(FilesIn(session.Folder()).size(), 18);
    }

    void rotation_data() {
        // Files before and after: generation ("" = the current file) and content; "<dir>" is a folder.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("result");
        QTest::newRow("nothing yet") << QStringList{} << QStringList{} << true;
        QTest::newRow("first backup") << QStringList{"=C"} << QStringList{".001=C"} << true;
        QTest::newRow("gap at .002") << QStringList{"=C", ".001=P1", ".003=P3"}
                                     << QStringList{".001=C", ".002=P1", ".004=P3"} << true;
        QTest::newRow("all kept generations")
            << QStringList{"=C", ".001=1", ".002=2", ".003=3", ".004=4", ".005=5"}
            << QStringList{".001=C", ".002=1", ".003=2", ".004=3", ".005=4"} << true;
        QTest::newRow("oldest cannot be deleted")
            << QStringList{"=C", ".001=1", ".002=2", ".003=3", ".004=4", ".005=<dir>"}
            << QStringList{"=C", ".001=1", ".002=2", ".003=3", ".004=4", ".005=<dir>"} << false;
        QTest::newRow("only older generations")
            << QStringList{".001=1", ".002=2"} << QStringList{".002=1", ".003=2"} << true;
    }
    void rotation() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(bool, result);
        QTemporaryDir folder;
        const QString base = folder.filePath(QStringLiteral("7 kernel.bin"));
        for (const QString& entry : before) {
            const QString name = base + entry.section(QLatin1Char('='), 0, 0);
            const QString content = entry.section(QLatin1Char('='), 1);
            if (content == QStringLiteral("<dir>")) {
                QVERIFY(QDir().mkpath(name + QStringLiteral("/inside")));
            } else {
                QFile file(name);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(content.toUtf8());
            }
        }
        QCOMPARE(RotateBackupFile(base), result);
        QStringList found;
        for (const QString& name : FilesIn(folder.path())) {
            const QString path = folder.filePath(name);
            const QString content =
                QFileInfo(path).isDir() ? QStringLiteral("<dir>") : QString::fromUtf8(ReadFile(path));
            found << name.mid(QStringLiteral("7 kernel.bin").size()) + QLatin1Char('=') + content;
        }
        QStringList expected = after;
        expected.sort();
        found.sort();
        QCOMPARE(found, expected);
    }

    void ignoreFlagsCarryOverByNameAndIndex() {
        Plant plant({SmallController(51)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("51"));
        const Picked picked = PickVariables(plant.Controller(51));
        QVERIFY(picked.Scalar1 && picked.Scalar2 && picked.Array);
        const std::string ignored = picked.Scalar1->Name;
        const std::string dropped = picked.Scalar2->Name;
        const std::string element1 = picked.Array->Name + "[1]";
        const std::string element0 = picked.Array->Name + "[0]";
        session.RunBackup();
        QCOMPARE(session.Row(51)->BackupStatus, 1);

        // The user ignores a variable and one array element; another variable has no record at all, as
        // one that is new in the allocation list.
        {
            TTagVarList tags;
            tags.LoadFromXML(Local(DataFile(51)));
            for (TTagVar* tag : tags) {
                const std::string key = ElementKey(tag->Name(), tag->IsArray(), tag->ArrayIndex());
                tag->SetIgnore(key == ignored || key == element1);
            }
            TTagVar* gone = tags.GetByNameWithArrayIndex(dropped);
            QVERIFY(gone != nullptr);
            tags.Remove(gone);
            delete gone;
            tags.SaveToXML(Local(DataFile(51)), -1);
        }
        session.RunBackup();
        QCOMPARE(session.Row(51)->BackupStatus, 1);

        TTagVarList tags;
        tags.LoadFromXML(Local(DataFile(51)));
        QStringList ignoredNow;
        for (const TTagVar* tag : tags) {
            if (tag->Ignore()) {
                ignoredNow << QString::fromStdString(
                    ElementKey(tag->Name(), tag->IsArray(), tag->ArrayIndex()));
            }
        }
        ignoredNow.sort();
        QStringList expected{QString::fromStdString(ignored), QString::fromStdString(element1)};
        expected.sort();
        QCOMPARE(ignoredNow, expected);
        QVERIFY(tags.GetByNameWithArrayIndex(dropped) != nullptr);
        QVERIFY(tags.GetByNameWithArrayIndex(element0) != nullptr);
    }

    void failingRowsKeepTheirCodesAndTheOthersGoOn() {
        auto noAlc = SmallController(62);
        noAlc.ContentFaults.NoAlc = true;
        auto badAlc = SmallController(63);
        badAlc.ContentFaults.AlcBadText = true;
        Plant plant({SmallController(61), noAlc, badAlc});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("61,62,63"));
        TfmMain& main = session.Main();

        session.RunBackup();

        QCOMPARE(session.Row(61)->BackupStatus, 1);
        ExpectBackupOf(plant.Controller(61));

        const TNodeData* r62 = session.Row(62);
        QCOMPARE(r62->TorviStatus, -8);
        QCOMPARE(r62->TorviHint, QStringLiteral("No valid allocation file"));
        QCOMPARE(r62->BackupStatus, 2);
        QVERIFY(r62->BackupHint.contains(QStringLiteral("Kernel\r\n  File missing\r\n")));
        QVERIFY(!QFileInfo::exists(KernelFile(62)) &&
                !QFileInfo::exists(GenerationFileName(KernelFile(62), 1)));

        // Kernel and program were read, but without the data the backup is not complete: no file of the
        // controller is written.
        const TNodeData* r63 = session.Row(63);
        QCOMPARE(r63->TorviStatus, -14);
        QCOMPARE(r63->TorviHint, QStringLiteral("Error parsing allocation file"));
        QVERIFY(!QFileInfo::exists(KernelFile(63)));
        QVERIFY(!QFileInfo::exists(ProgramFile(63)));
        QVERIFY(!QFileInfo::exists(DataFile(63)));
        QCOMPARE(r63->BackupStatus, 2);
        QCOMPARE(r63->BackupHint.count(FileMissingText), 3);
        QCOMPARE(FilesIn(session.Folder()).size(), 3);

        QCOMPARE(main.StatusLED(), 2);
        QCOMPARE(main.Context().BackupTorviList, (QStringList{"61", "62", "63"}));
    }

    void readOnlyFolderKeepsThePreviousBackup() {
        Plant plant({SmallController(71)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("71"));
        session.RunBackup();
        QCOMPARE(session.Row(71)->BackupStatus, 1);
        const QMap<QString, QByteArray> before = Snapshot(session.Folder());
        QCOMPARE(before.size(), 3);
        plant.Controller(71).ChangeSomeValues(10);
        {
            ReadOnlyFolder readOnly(session.Folder());
            if (!readOnly.Effective()) {
                QSKIP("this process may write into a folder without write permission");
            }
            session.RunBackup();
        }
        const TNodeData* row = session.Row(71);
        QCOMPARE(row->BackupStatus, -13);
        // The file it could not make, and why.
        QVERIFY2(QRegularExpression(
                     QStringLiteral(
                         "^Error saving backup\r\n71 kernel\\.bin\\.tmp-[A-Za-z0-9]{6}: Permission denied$"))
                     .match(row->BackupHint)
                     .hasMatch(),
                 qPrintable(row->BackupHint));
        QCOMPARE(Snapshot(session.Folder()), before);
        QCOMPARE(session.Main().StatusLED(), 2);
    }

    void controllerThatStopsAnsweringMidTransfer() {
        auto big = SmallController(81);
        big.ProgramCodeSize = 60 * 1024;
        Plant plant({big, SmallController(82)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("81,82"));
        session.RunBackup();
        QCOMPARE(session.Row(81)->BackupStatus, 1);
        const QMap<QString, QByteArray> before = Snapshot(session.Folder());
        QCOMPARE(before.size(), 6);
        session.ShortWaits();

        WhenDuringTransfer silence(
            [] { return ProgressAt(QStringLiteral("Saving program backup from Torvi 81"), 0.3); },
            [&plant] {
                sim::SimFaults faults;
                faults.Silent = true;
                plant.Controller(81).SetFaults(faults);
            });
        session.RunBackup();
        QVERIFY(silence.Done());

        const TNodeData* r81 = session.Row(81);
        QCOMPARE(r81->TorviStatus, -5);
        QCOMPARE(r81->TorviHint, QStringLiteral("No connection"));
        QCOMPARE(r81->BackupStatus, 5);
        // The kernel was read anew, but the backup of 81 did not complete: its files are the previous
        // backup, untouched, with no generation and no temporary file beside them. 82 was backed up.
        const QMap<QString, QByteArray> after = Snapshot(session.Folder());
        for (const QString& name : before.keys()) {
            if (name.startsWith(QStringLiteral("81 "))) {
                QCOMPARE(after.value(name), before.value(name));
            }
        }
        QCOMPARE(session.Row(82)->BackupStatus, 1);
        QCOMPARE(session.Main().StatusLED(), 2);
        QStringList expected = before.keys();
        for (const QString& name : {KernelFile(82), ProgramFile(82), DataFile(82)}) {
            expected << GenerationFileName(name, 1);
        }
        expected.sort();
        QCOMPARE(after.keys(), expected);
    }

    void cancelDuringTheFirstRowStopsTheWholeBackup_data() {
        QTest::addColumn<QString>("step");
        QTest::newRow("kernel read") << "Saving kernel backup from Torvi 91";
        QTest::newRow("program read") << "Saving program backup from Torvi 91";
        QTest::newRow("data read") << "Saving data backup from 91";
    }
    void cancelDuringTheFirstRowStopsTheWholeBackup() {
        QFETCH(QString, step);
        auto first = SmallController(91);
        first.KernelSize = 40 * 1024;
        first.ProgramCodeSize = 60 * 1024;
        first.VariableCount = 600; // an allocation list of several pages
        Plant plant({first, SmallController(92), SmallController(93)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral(""), QStringLiteral("91,92,93"));
        TfmMain& main = session.Main();
        main.SetStatusLED(1);

        std::uint64_t readsAtCancel = 0;
        WhenDuringTransfer cancel([step] { return ProgressAt(step, 0.2); },
                                  [&] {
                                      readsAtCancel = plant.Controller(91).Counters().RequestsOf(cmdReadCode);
                                      QTest::mouseClick(fmProgress->btnCancel, Qt::LeftButton);
                                  });
        session.RunBackup();
        QVERIFY(cancel.Done());

        for (int NAD : {91, 92, 93}) {
            QCOMPARE(session.Row(NAD)->TorviStatus, -1);
            QCOMPARE(session.Row(NAD)->TorviHint, QStringLiteral("Operation canceled"));
        }
        // The read stopped at once: at most the request under way went out after the Cancel, with its
        // repeats on a loaded machine, where the rest of the part is well over a hundred pages. The other
        // controllers were not contacted.
        const std::uint64_t repeats = static_cast<std::uint64_t>(main.Context().TorviComm->NoRetires());
        QVERIFY(plant.Controller(91).Counters().RequestsOf(cmdReadCode) <= readsAtCancel + 1 + repeats);
        QCOMPARE(AllRequests(plant.Controller(92)), 0U);
        QCOMPARE(AllRequests(plant.Controller(93)), 0U);
        // No file was written, not even the parts read before the Cancel, and no temporary file is left.
        QCOMPARE(FilesIn(session.Folder()), QStringList());
        // The lists and the light stay as they were; the backup's state is cleared.
        QVERIFY(main.Context().BackupTorviList.isEmpty());
        QCOMPARE(main.Context().NewTorviList, (QStringList{"91", "92", "93"}));
        QCOMPARE(main.StatusLED(), 0);
        QVERIFY(!fmProgress->isVisible());
        QVERIFY(!fmProgress->Canceled);
        QVERIFY(!main.Context().fOperationCanceled);
    }

    // A stop signal from outside (a logout, Ctrl+C in the terminal) during a backup acts as closing the
    // window would: the backup is cancelled, nothing is written, and the window closes once it has ended.
    void stopSignalDuringABackupCancelsItAndClosesTheWindow() {
        auto first = SmallController(91);
        first.KernelSize = 40 * 1024;
        first.ProgramCodeSize = 60 * 1024;
        Plant plant({first});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral(""), QStringLiteral("91"));
        TfmMain& main = session.Main();
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        CloseOnStopSignals();

        WhenDuringTransfer stop(
            [] { return ProgressAt(QStringLiteral("Saving program backup from Torvi 91"), 0.2); },
            [] { ::raise(SIGTERM); });
        session.RunBackup();
        QVERIFY(stop.Done());
        QTRY_VERIFY(!main.isVisible());
        QCOMPARE(session.Row(91)->TorviHint, QStringLiteral("Operation canceled"));
        QCOMPARE(FilesIn(session.Folder()), QStringList());
        QVERIFY(!fmProgress->isVisible());
    }

    // Help and About may be opened while a backup runs: the backup goes on and ends while the box is
    // still open, and the box stays until the user closes it.
    void helpAndAboutDoNotHoldABackup_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("About") << "acAbout";
        QTest::newRow("Help") << "acHelp";
    }
    void helpAndAboutDoNotHoldABackup() {
        QFETCH(QString, action);
        auto config = SmallController(94);
        config.ProgramCodeSize = 60 * 1024;
        Plant plant({config});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("94"));
        TfmMain& main = session.Main();
        QDialog* box = action == QStringLiteral("acAbout") ? static_cast<QDialog*>(fmAbout)
                                                           : static_cast<QDialog*>(fmHelp);
        bool returned = false;
        bool openWhenReturned = false;
        bool backupRunningWhenReturned = false;
        WhenDuringTransfer open(
            [] { return ProgressAt(QStringLiteral("Saving program backup from Torvi 94"), 0.2); },
            [&] {
                main.findChild<QAction*>(action)->trigger();
                returned = true;
                openWhenReturned = box->isVisible();
                backupRunningWhenReturned = main.WorkflowRunning();
            });
        // Should the action wait for the box in a loop of its own, the box is closed after many turns of
        // that loop, so that the test fails instead of waiting for ever.
        int turnsHeld = 0;
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, &guard, [&] {
            if (box->isVisible() && !returned && ++turnsHeld > 5000) {
                box->reject();
            }
        });
        guard.start(0);

        session.RunBackup();

        QVERIFY(open.Done());
        QVERIFY(returned);
        QVERIFY2(openWhenReturned, "the action waited until its box was closed");
        QVERIFY(backupRunningWhenReturned);
        QCOMPARE(session.Row(94)->BackupStatus, int(bsComplete));
        QCOMPARE(main.StatusLED(), int(ledGreen));
        QVERIFY(!main.WorkflowRunning());
        QVERIFY2(box->isVisible(), "the box is still open after the backup ended");
        QVERIFY(box->isModal() || box->windowModality() != Qt::NonModal);
        box->reject();
        QVERIFY(!box->isVisible());
    }

    void cancelReachesAVariableReadThatGetsNoAnswer() {
        // The controller answers everything but the variable reads; the link waits long and often, as
        // with extra retries and time-out.
        auto config = SmallController(96);
        config.Faults.Silent = true;
        config.Faults.Commands = {cmdReadRandom};
        Plant plant({config});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("96"));
        TCommunicator& comm = *session.Main().Context().TorviComm;
        comm.SetWaitTime(1000);
        comm.SetNoRetires(10);
        // The passes of the link's wait loops (one clock reading each) once the variable read began.
        int passesInVariableRead = 0;
        AtEveryClockReading counting([&] {
            if (plant.Controller(96).Counters().RequestsOf(cmdReadRandom) >= 1)
                ++passesInVariableRead;
        });

        WhenDuringTransfer cancel(
            [&plant] { return plant.Controller(96).Counters().RequestsOf(cmdReadRandom) >= 1; },
            [] { QTest::mouseClick(fmProgress->btnCancel, Qt::LeftButton); });
        session.RunBackup();
        QVERIFY(cancel.Done());

        // Every attempt after the Cancel ended at its first pass instead of waiting out its reply time.
        QVERIFY2(passesInVariableRead < 500, qPrintable(QString::number(passesInVariableRead)));
        QCOMPARE(session.Row(96)->TorviStatus, -1);
        QVERIFY(!QFileInfo::exists(DataFile(96)));
    }

    void progressHandler() {
        Session session(QStringLiteral("5"));
        TfmMain& main = session.Main();
        TNodeData* row = session.Row(5);
        main.Context().SetCurrentRow(row, 5);
        row->BackupImage = 13;
        main.Context().fLastRefresh.invalidate();
        QSignalSpy repaints(&main.Tree(), &QAbstractItemModel::dataChanged);

        // Nothing at all for a report without a maximum.
        main.Context().fOperationCanceled = true;
        fmProgress->Canceled = false;
        bool cancel = false;
        CommProgress(main.Context(), 3, 0, cancel);
        QVERIFY(!cancel);
        QVERIFY(main.Context().fOperationCanceled);
        QCOMPARE(repaints.count(), 0);

        // The bar, the animation and the row follow the whole percentage: a report within the same percent
        // changes none of them; the next percent moves the bar to the exact position; a new maximum (the
        // next transfer) sets the bar at once.
        CommProgress(main.Context(), 250, 1000, cancel);
        QCOMPARE(fmProgress->pbProgress->maximum(), 1000);
        QCOMPARE(fmProgress->pbProgress->value(), 250);
        QCOMPARE(main.Context().fProgressPercentage, 25);
        QCOMPARE(row->BackupImage, 14);
        QCOMPARE(repaints.count(), 1);
        // Only the cell whose picture changed is shown again.
        QCOMPARE(repaints.at(0).at(0).toModelIndex().column(), 5);
        QCOMPARE(repaints.at(0).at(1).toModelIndex().column(), 5);
        QCOMPARE(repaints.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(repaints.at(0).at(1).toModelIndex().row(), 0);
        main.Context().fLastRefresh.invalidate();
        CommProgress(main.Context(), 251, 1000, cancel);
        QCOMPARE(fmProgress->pbProgress->value(), 250);
        QCOMPARE(row->BackupImage, 14);
        QCOMPARE(repaints.count(), 1);
        CommProgress(main.Context(), 262, 1000, cancel);
        QCOMPARE(fmProgress->pbProgress->value(), 262);
        QCOMPARE(main.Context().fProgressPercentage, 26);
        CommProgress(main.Context(), 26, 100, cancel);
        QCOMPARE(fmProgress->pbProgress->maximum(), 100);
        QCOMPARE(fmProgress->pbProgress->value(), 26);
        QVERIFY(!cancel);
        QVERIFY(!main.Context().fOperationCanceled);

        // The dialog's Cancel reaches the operation.
        fmProgress->Canceled = true;
        CommProgress(main.Context(), 252, 1000, cancel);
        QVERIFY(cancel);
        QVERIFY(main.Context().fOperationCanceled);
        fmProgress->Canceled = false;
    }

    void busyAnimation_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("torviImage");
        QTest::addColumn<int>("backupImage");
        QTest::addColumn<int>("torviAfter");
        QTest::addColumn<int>("backupAfter");
        QTest::newRow("backup column, first phase") << 5 << 5 << 13 << 5 << 14;
        QTest::newRow("backup column, second phase") << 5 << 1 << 14 << 1 << 15;
        QTest::newRow("backup column, back to the first") << 5 << 7 << 15 << 7 << 13;
        QTest::newRow("backup column, still picture") << 5 << 1 << 11 << 1 << 11;
        QTest::newRow("controller column") << 3 << 5 << 13 << 6 << 13;
        QTest::newRow("controller column, back to the first") << 3 << 7 << 15 << 5 << 15;
        QTest::newRow("compare column: both") << 4 << 6 << 14 << 7 << 15;
        QTest::newRow("no column") << -1 << 5 << 13 << 5 << 13;
    }
    void busyAnimation() {
        QFETCH(int, column);
        QFETCH(int, torviImage);
        QFETCH(int, backupImage);
        QFETCH(int, torviAfter);
        QFETCH(int, backupAfter);
        Session session(QStringLiteral("5"));
        TfmMain& main = session.Main();
        TNodeData* row = session.Row(5);
        main.Context().SetCurrentRow(row, column);
        row->TorviImage = torviImage;
        row->BackupImage = backupImage;
        main.Context().fProgressPercentage = 0;
        main.Context().fLastRefresh.invalidate(); // the last step lies long ago
        QSignalSpy repaints(&main.Tree(), &QAbstractItemModel::dataChanged);
        bool cancel = false;
        CommProgress(main.Context(), 1, 2, cancel);
        QCOMPARE(row->TorviImage, torviAfter);
        QCOMPARE(row->BackupImage, backupAfter);
        // The row is shown anew exactly when a picture changed.
        QCOMPARE(repaints.count(), torviAfter != torviImage || backupAfter != backupImage ? 1 : 0);
    }
};

TORVI_E2E_TEST_MAIN(BackupTest)
#include "test_Backup.moc"
