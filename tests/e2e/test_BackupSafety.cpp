// A backup never costs an earlier backup: a row whose backup fails (the controller stops answering, the
// disk is full, the user presses Cancel, the process is killed while writing) leaves its current files and
// all five older generations byte for byte as they were, and temporary files of a killed backup go at the
// next backup of that controller.

#include "BackupFiles.h"
#include "CommitKill.h"
#include "E2ETest.h"
#include "NodeData.h"
#include "uTagVars.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <QRegularExpression>

using namespace torvi;
using namespace torvi::e2e;

namespace {

// The controller whose backup fails in these tests, and a second one ticked after it.
constexpr int Failing = 21;
constexpr int Other = 22;

// Large enough for every part to take several blocks of the file writes, and an allocation list of
// several pages, so that a fault can land in the middle of each part.
sim::SimControllerConfig LargerController(std::uint32_t NAD) {
    auto config = SmallController(NAD);
    config.KernelSize = 120 * 1024;
    config.ProgramCodeSize = 120 * 1024;
    config.VariableCount = 600;
    return config;
}

QStringList PartFiles(int NAD) {
    return {KernelBackupFileName(NAD), ProgramBackupFileName(NAD), DataBackupFileName(NAD)};
}

// The current file and the five generations of each part of NAD, by name; an absent file is a null array.
QMap<QString, QByteArray> BackupFilesOf(int NAD) {
    QMap<QString, QByteArray> files;
    for (const QString& file : PartFiles(NAD)) {
        for (int generation = 0; generation <= BackupGenerations; ++generation) {
            const QString name = generation == 0 ? file : GenerationFileName(file, generation);
            files.insert(name, QFileInfo::exists(name) ? ReadFile(name) : QByteArray());
        }
    }
    return files;
}

// Every one of the eighteen files holds exactly what it held before (absent files stay absent).
void ExpectUnchanged(const QMap<QString, QByteArray>& Before, int NAD) {
    const QMap<QString, QByteArray> now = BackupFilesOf(NAD);
    for (auto file = Before.cbegin(); file != Before.cend(); ++file) {
        QVERIFY2(now.value(file.key()).isNull() == file.value().isNull(), qPrintable(file.key()));
        QVERIFY2(now.value(file.key()) == file.value(), qPrintable(file.key()));
    }
}

// The hint of a backup that found no room: the code's text, then the temporary file of File (of any part
// when File is empty) that could not be written and the system's reason.
void ExpectNoSpaceLeft(const QString& Hint, const QString& File) {
    const QString file = File.isEmpty() ? QStringLiteral("21 (kernel\\.bin|program\\.bin|data\\.xml)")
                                        : QRegularExpression::escape(File);
    const QRegularExpression pattern(
        QStringLiteral("^Error saving backup\r\n%1\\.tmp-[A-Za-z0-9]{6}: No space "
                       "left on device$")
            .arg(file));
    QVERIFY2(pattern.match(Hint).hasMatch(), qPrintable(Hint));
}

QStringList TemporariesOf(int NAD) {
    QStringList found;
    for (const QString& name : QDir::current().entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (IsTemporaryBackupFile(name, NAD)) {
            found << name;
        }
    }
    return found;
}

void WriteBytes(const QString& Name, const QByteArray& Bytes) {
    QFile file(Name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(Bytes), Bytes.size());
}

// Five older generations beside the current files of NAD, each with a content of its own.
void AddOlderGenerations(int NAD) {
    for (const QString& file : PartFiles(NAD)) {
        const QByteArray current = ReadFile(file);
        for (int generation = 1; generation <= BackupGenerations; ++generation) {
            WriteBytes(GenerationFileName(file, generation),
                       current + QByteArray("\ngeneration ") + QByteArray::number(generation));
        }
    }
}

std::uint64_t AllRequests(const sim::SimController& Controller) {
    std::uint64_t total = 0;
    for (const auto& [command, count] : Controller.Counters().Requests) {
        total += count;
    }
    return total;
}

// A variable's name, with "[index]" for an array element.
QString Key(const TTagVar& Tag) {
    const QString name = QString::fromStdString(Tag.Name());
    return Tag.IsArray() ? name + QStringLiteral("[%1]").arg(Tag.ArrayIndex()) : name;
}

// A small file system of its own (tmpfs), mounted in this thread's own mount namespace, that becomes the
// current directory: the backup files land on it, and Fill takes all its room but Room bytes. Undone
// when it goes.
class SmallDisk {
public:
    explicit SmallDisk(const QString& Folder) : fMount(QFile::encodeName(Folder + QStringLiteral("/disk"))) {
        static const bool own =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        fMounted = own && ::mkdir(fMount.constData(), 0755) == 0 &&
                   ::mount("tmpfs", fMount.constData(), "tmpfs", 0, "size=4m") == 0;
        fMounted = fMounted && QDir(QFile::decodeName(fMount)).mkdir(QStringLiteral("backup")) &&
                   QDir::setCurrent(QFile::decodeName(fMount) + QStringLiteral("/backup"));
    }
    ~SmallDisk() {
        QDir::setCurrent(QFile::decodeName(fMount) + QStringLiteral("/.."));
        ::umount2(fMount.constData(), MNT_DETACH);
        ::rmdir(fMount.constData());
    }
    bool Mounted() const { return fMounted; }

    // Fills the disk but for about Room bytes (whole pages).
    bool Fill(std::size_t Room) {
        const QByteArray filler = fMount + "/filler";
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        const std::vector<char> block(64 * 1024, 'f');
        off_t size = 0;
        for (;;) {
            const ssize_t count = ::write(fd, block.data(), block.size());
            if (count <= 0) {
                break;
            }
            size += count;
        }
        const bool full = errno == ENOSPC;
        const off_t page = 4096;
        const bool ok =
            full && ::ftruncate(fd, size - ((static_cast<off_t>(Room) + page - 1) / page) * page) == 0;
        ::close(fd);
        return ok;
    }
    void Empty() const { ::unlink((fMount + "/filler").constData()); }

private:
    QByteArray fMount;
    bool fMounted = false;
};

// Replies awaited long enough for a loaded machine, but not so often that a silent controller takes long.
void PatientShortWaits(const Session& Backup) {
    Backup.Main().Context().TorviComm->SetWaitTime(300);
    Backup.Main().Context().TorviComm->SetNoRetires(1);
}

enum class Fault { Silent, Cancel, FullDisk };

// A backup that fails at Fault while the progress dialog shows Caption (Silent, Cancel), or while the
// file of Part is written (FullDisk, after its first block).
void RunFailingBackup(const Session& Backup, const Plant& Controllers, Fault What, const QString& Caption,
                      const QString& Part) {
    std::optional<WhenDuringTransfer> trigger;
    if (What == Fault::Silent) {
        trigger.emplace([Caption] { return ProgressAt(Caption, 0.3); },
                        [&Controllers] {
                            sim::SimFaults faults;
                            faults.Silent = true;
                            Controllers.Controller(Failing).SetFaults(faults);
                        });
    } else if (What == Fault::Cancel) {
        trigger.emplace([Caption] { return ProgressAt(Caption, 0.2); },
                        [] { QTest::mouseClick(fmProgress->btnCancel, Qt::LeftButton); });
    } else {
        SetBackupWriteGate([Part](const QString& FileName, std::size_t Written) {
            return !(FileName == Part && Written > 0);
        });
    }
    Backup.RunBackup();
    SetBackupWriteGate({});
    Controllers.Controller(Failing).SetFaults({});
    if (trigger) {
        const TNodeData* row = Backup.Row(Failing);
        QVERIFY2(trigger->Done(),
                 qPrintable(QStringLiteral("%1 not reached; controller status %2, backup status %3")
                                .arg(Caption)
                                .arg(row->TorviStatus)
                                .arg(row->BackupStatus)));
    }
}

const char* const KernelCaption = "Saving kernel backup from Torvi 21";
const char* const ProgramCaption = "Saving program backup from Torvi 21";
const char* const DataCaption = "Saving data backup from 21";

} // namespace

class BackupSafetyTest : public QObject {
    Q_OBJECT

private slots:
    void failedBackupLeavesEveryFileAsItWas_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("part");
        QTest::addColumn<int>("torviStatus");
        QTest::addColumn<int>("backupStatus");
        const QString kernel = KernelBackupFileName(Failing);
        const QString program = ProgramBackupFileName(Failing);
        const QString data = DataBackupFileName(Failing);
        const QString kernelCaption = QString::fromLatin1(KernelCaption);
        const QString programCaption = QString::fromLatin1(ProgramCaption);
        const QString dataCaption = QString::fromLatin1(DataCaption);
        const int silent = int(Fault::Silent);
        const int cancel = int(Fault::Cancel);
        const int full = int(Fault::FullDisk);
        QTest::newRow("silent in kernel") << silent << kernelCaption << QString() << -5 << 5;
        QTest::newRow("silent in program") << silent << programCaption << QString() << -5 << 5;
        QTest::newRow("silent in data") << silent << dataCaption << QString() << -5 << 5;
        QTest::newRow("cancel in kernel") << cancel << kernelCaption << QString() << -1 << 5;
        QTest::newRow("cancel in program") << cancel << programCaption << QString() << -1 << 5;
        QTest::newRow("cancel in data") << cancel << dataCaption << QString() << -1 << 5;
        QTest::newRow("full disk in kernel") << full << QString() << kernel << 5 << -13;
        QTest::newRow("full disk in program") << full << QString() << program << 5 << -13;
        QTest::newRow("full disk in data") << full << QString() << data << 5 << -13;
    }
    void failedBackupLeavesEveryFileAsItWas() {
        QFETCH(int, fault);
        QFETCH(QString, caption);
        QFETCH(QString, part);
        QFETCH(int, torviStatus);
        QFETCH(int, backupStatus);
        const auto what = static_cast<Fault>(fault);
        Plant plant({LargerController(Failing), SmallController(Other)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21,22"));
        TfmMain& main = session.Main();
        session.RunBackup();
        QCOMPARE(session.Row(Failing)->BackupStatus, 1);
        AddOlderGenerations(Failing);
        const QMap<QString, QByteArray> before = BackupFilesOf(Failing);
        const QMap<QString, QByteArray> otherBefore = BackupFilesOf(Other);
        plant.Controller(Failing).ChangeSomeValues(20);
        PatientShortWaits(session);
        main.SetStatusLED(ledGreen);
        const std::uint64_t otherRequests = AllRequests(plant.Controller(Other));

        RunFailingBackup(session, plant, what, caption, part);
        if (QTest::currentTestFailed()) {
            return;
        }

        const TNodeData* row = session.Row(Failing);
        QCOMPARE(row->TorviStatus, torviStatus);
        QCOMPARE(row->BackupStatus, backupStatus);
        if (backupStatus == erSavingBackup) {
            ExpectNoSpaceLeft(row->BackupHint, part);
        }
        ExpectUnchanged(before, Failing);
        QCOMPARE(TemporariesOf(Failing), QStringList());
        if (what == Fault::Cancel) {
            // The row after it fails without being contacted; nothing of it changes, nor the light.
            QCOMPARE(session.Row(Other)->TorviStatus, -1);
            QCOMPARE(AllRequests(plant.Controller(Other)), otherRequests);
            ExpectUnchanged(otherBefore, Other);
            QCOMPARE(main.StatusLED(), int(ledGray));
        } else {
            QCOMPARE(session.Row(Other)->BackupStatus, 1);
            QCOMPARE(ReadFile(GenerationFileName(KernelBackupFileName(Other), 1)),
                     otherBefore.value(KernelBackupFileName(Other)));
            QCOMPARE(main.StatusLED(), int(ledRed));
        }
        // Only the two controllers' backup files, no temporary file of any kind.
        QCOMPARE(FilesIn(session.Folder()).size(), 18 + (what == Fault::Cancel ? 3 : 6));
    }

    void fullDiskOnTheFirstBackupShowsTheSavingError() {
        Plant plant({LargerController(Failing)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21"));
        SetBackupWriteGate([](const QString& FileName, std::size_t Written) {
            return !(FileName == DataBackupFileName(Failing) && Written > 0);
        });
        session.RunBackup();
        SetBackupWriteGate({});
        const TNodeData* row = session.Row(Failing);
        QCOMPARE(row->BackupStatus, -13);
        ExpectNoSpaceLeft(row->BackupHint, DataBackupFileName(Failing));
        QCOMPARE(FilesIn(session.Folder()), QStringList());
    }

    // One good backup, then six that fail in different ways: the good one stays the current backup,
    // no generation appears, and the next good backup moves it to ".001".
    void oneGoodBackupThenSixFailedOnes() {
        Plant plant({LargerController(Failing)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21"));
        session.RunBackup();
        QCOMPARE(session.Row(Failing)->BackupStatus, 1);
        const QMap<QString, QByteArray> good = BackupFilesOf(Failing);
        PatientShortWaits(session);
        const struct {
            Fault What;
            const char* Caption;
            QString Part;
        } failures[] = {
            {Fault::Silent, KernelCaption, {}},
            {Fault::Silent, ProgramCaption, {}},
            {Fault::Silent, DataCaption, {}},
            {Fault::Cancel, ProgramCaption, {}},
            {Fault::FullDisk, nullptr, KernelBackupFileName(Failing)},
            {Fault::FullDisk, nullptr, DataBackupFileName(Failing)},
        };
        int failed = 0;
        for (const auto& failure : failures) {
            plant.Controller(Failing).ChangeSomeValues(20);
            RunFailingBackup(session, plant, failure.What, QString::fromLatin1(failure.Caption),
                             failure.Part);
            QVERIFY(session.Row(Failing)->BackupStatus != 1);
            failed += 1;
            ExpectUnchanged(good, Failing);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        const QStringList names = FilesIn(session.Folder());
        const QStringList current = PartFiles(Failing);
        const auto currentCount = std::count_if(
            names.cbegin(), names.cend(), [&current](const QString& name) { return current.contains(name); });
        qInfo(
            "after 1 good and %d failed backups: %lld files (%lld current, %lld generations); current kernel "
            "%lld, program %lld, data %lld bytes, each identical to the good backup",
            failed, static_cast<long long>(names.size()), static_cast<long long>(currentCount),
            static_cast<long long>(names.size() - currentCount),
            static_cast<long long>(good.value(current.at(0)).size()),
            static_cast<long long>(good.value(current.at(1)).size()),
            static_cast<long long>(good.value(current.at(2)).size()));
        QCOMPARE(FilesIn(session.Folder()).size(), 3);

        session.RunBackup();
        QCOMPARE(session.Row(Failing)->BackupStatus, 1);
        for (const QString& file : PartFiles(Failing)) {
            QCOMPARE(ReadFile(GenerationFileName(file, 1)), good.value(file));
        }
        QCOMPARE(ReadFile(KernelBackupFileName(Failing)), AsBytes(plant.Controller(Failing).KernelImage()));
        QCOMPARE(FilesIn(session.Folder()).size(), 6);
    }

    // A process killed while it writes the new files of a backup: every backup name keeps its file whole,
    // and the next backup of that controller removes what was left under temporary names, and nothing
    // of any other controller.
    void killDuringTheWrite_data() {
        QTest::addColumn<int>("part");
        QTest::newRow("in kernel") << 0;
        QTest::newRow("in program") << 1;
        QTest::newRow("in data") << 2;
    }
    void killDuringTheWrite() {
        QFETCH(int, part);
        Session session(QStringLiteral("21"));
        std::optional<Plant> plant(std::in_place, std::vector{LargerController(Failing)});
        QVERIFY2(plant->Started(), qPrintable(plant->Error()));
        session.RunBackup();
        QCOMPARE(session.Row(Failing)->BackupStatus, 1);
        AddOlderGenerations(Failing);
        const QMap<QString, QByteArray> before = BackupFilesOf(Failing);
        // Temporary files of other controllers, and files that only look alike: none of them is touched.
        const QStringList strangers{
            QStringLiteral("1 kernel.bin.tmp-AbC123"), QStringLiteral("121 data.xml.tmp-xyz789"),
            QStringLiteral("21 kernel.bin.tmp-short"), QStringLiteral("21 notes.txt.tmp-AbC123"),
            QStringLiteral("21 kernel.bin.tmp")};
        for (const QString& name : strangers) {
            WriteBytes(name, name.toUtf8());
        }
        // The simulator's threads stop before the fork; a new plant serves the next backup.
        plant.reset();

        // The child writes three new parts of 64 KiB and is killed while it writes the chosen one.
        const QStringList files = PartFiles(Failing);
        const QByteArray content(64 * 1024, 'n');
        int signal[2];
        QCOMPARE(::pipe(signal), 0);
        const QString target = files.at(part);
        SetBackupWriteGate([target, &signal](const QString& FileName, std::size_t Written) {
            if (FileName == target && Written >= 32 * 1024) {
                const char ready = 'k';
                (void)::write(signal[1], &ready, 1);
                for (;;) {
                    ::pause();
                }
            }
            return true;
        });
        const pid_t child = ::fork();
        if (child == 0) {
            TPendingBackup pending;
            for (const QString& file : files) {
                pending.Write(file, content.constData(), static_cast<std::size_t>(content.size()));
            }
            pending.Commit();
            ::_exit(0);
        }
        SetBackupWriteGate({});
        QVERIFY(child > 0);
        ::close(signal[1]);
        char ready = 0;
        const ssize_t got = ::read(signal[0], &ready, 1);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(signal[0]);
        QCOMPARE(got, ssize_t(1));
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // Every backup name holds what it held; the parts before the chosen one lie whole under temporary
        // names, the chosen one short.
        ExpectUnchanged(before, Failing);
        const QStringList left = TemporariesOf(Failing);
        QCOMPARE(left.size(), part + 1);
        for (const QString& name : left) {
            const QByteArray bytes = ReadFile(name);
            const bool chosen = name.startsWith(target + QStringLiteral(".tmp-"));
            QCOMPARE(bytes.size(), chosen ? 32 * 1024 : content.size());
        }

        // The next backup of the controller: a complete new backup, the generations one down, and no
        // temporary file of it left; the strangers stay.
        plant.emplace(std::vector{LargerController(Failing)});
        QVERIFY2(plant->Started(), qPrintable(plant->Error()));
        session.RunBackup();
        QCOMPARE(session.Row(Failing)->BackupStatus, 1);
        QCOMPARE(TemporariesOf(Failing), QStringList());
        for (const QString& name : strangers) {
            QCOMPARE(ReadFile(name), name.toUtf8());
        }
        QCOMPARE(ReadFile(files.at(0)), AsBytes(plant->Controller(Failing).KernelImage()));
        QCOMPARE(ReadFile(files.at(1)), AsBytes(plant->Controller(Failing).ProgramImage()));
        for (const QString& file : files) {
            QCOMPARE(ReadFile(GenerationFileName(file, 1)), before.value(file));
            for (int generation = 2; generation <= BackupGenerations; ++generation) {
                QCOMPARE(ReadFile(GenerationFileName(file, generation)),
                         before.value(GenerationFileName(file, generation - 1)));
            }
        }
        QCOMPARE(FilesIn(session.Folder()).size(), 18 + strangers.size());
    }

    // A process killed before any one step of the commit that puts a backup's new files in place (the
    // journal, each move, each deletion of a set-aside generation, the journal's removal): the next
    // backup of the controller finds the commit either not begun (killed before its journal) or carries
    // it through, and then makes its own. When a new file that has not yet taken its name is gone by
    // then, the commit is undone instead. Every one of the eighteen files is then exactly what a commit
    // that was never interrupted (or never made) gives: the current set and each generation come from
    // one backup each, and no generation is lost.
    void killBeforeEachStepOfTheCommit_data() {
        QTest::addColumn<bool>("newDataLost");
        QTest::newRow("the new files stay") << false;
        QTest::newRow("the new data file is lost") << true;
    }
    void killBeforeEachStepOfTheCommit() {
        QFETCH(bool, newDataLost);
        Session session(QStringLiteral("21"));
        PatientWaits(session);
        const QStringList files = PartFiles(Failing);
        // What the controller's backup writes, from a first backup.
        QMap<QString, QByteArray> good;
        {
            Plant plant({SmallController(Failing)});
            QVERIFY2(plant.Started(), qPrintable(plant.Error()));
            session.RunBackup();
            QCOMPARE(session.Row(Failing)->BackupStatus, 1);
            for (const QString& file : files) {
                good.insert(file, ReadFile(file));
            }
        }
        int killPoints = 0;
        for (int step = 0;; ++step) {
            // The current files and five generations, each with a content of its own.
            for (const QString& name : QDir::current().entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                QVERIFY(QFile::remove(name));
            }
            for (const QString& file : files) {
                WriteBytes(file, "current " + file.toUtf8());
            }
            AddOlderGenerations(Failing);
            const QMap<QString, QByteArray> before = BackupFilesOf(Failing);

            // The child commits three new files and is killed before the chosen step; a commit that has no
            // such step ends the test.
            bool killed = false;
            QVERIFY(CommitKilledBefore(step, files, killed));
            if (!killed) {
                // The commit ran to its end without a step of that number.
                break;
            }
            ++killPoints;
            // The new data file, when it has not yet taken its name, is lost.
            bool lost = false;
            for (const QString& name : TemporariesOf(Failing)) {
                if (newDataLost && ReadFile(name) == "new " + DataBackupFileName(Failing).toUtf8()) {
                    QVERIFY(QFile::remove(name));
                    lost = true;
                }
            }

            // The next good backup.
            Plant plant({SmallController(Failing)});
            QVERIFY2(plant.Started(), qPrintable(plant.Error()));
            session.RunBackup();
            QCOMPARE(session.Row(Failing)->BackupStatus, 1);

            // Killed before the journal, the commit had not begun; after it, the commit was carried
            // through, and its new files are the generation before the good backup; without all its new
            // files it was undone.
            const bool carriedThrough = step > 0 && !lost;
            for (const QString& file : files) {
                const auto expected = [&](int Generation) -> QByteArray {
                    if (Generation == 0) {
                        return good.value(file);
                    }
                    if (carriedThrough) {
                        return Generation == 1   ? "new " + file.toUtf8()
                               : Generation == 2 ? before.value(file)
                                                 : before.value(GenerationFileName(file, Generation - 2));
                    }
                    return Generation == 1 ? before.value(file)
                                           : before.value(GenerationFileName(file, Generation - 1));
                };
                for (int generation = 0; generation <= BackupGenerations; ++generation) {
                    const QString name = generation == 0 ? file : GenerationFileName(file, generation);
                    QVERIFY2(ReadFile(name) == expected(generation),
                             qPrintable(QStringLiteral("killed before step %1: %2").arg(step).arg(name)));
                }
            }
            // Nothing else: no temporary file, no journal.
            QCOMPARE(FilesIn(session.Folder()).size(), 18);
        }
        qInfo("a commit of three files with five generations each (%s): killed before each of its %d steps, "
              "every file exact after the next backup",
              QTest::currentDataTag(), killPoints);
        QCOMPARE(killPoints, 1 + 3 * 7 + 3 + 1);
    }

    // A working folder whose name is no valid text (file names are bytes): temporary files that a killed
    // backup left there are removed, the commit's journal and the flush of its moves go to that folder,
    // and the files are described; a second backup moves the first one down a generation.
    void folderWhoseNameIsNoText() {
        Plant plant({SmallController(Failing)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21"));
        PatientWaits(session);
        const QByteArray parent = QFile::encodeName(session.Folder());
        const QByteArray folder = parent + "/backup-\xff\xfe\x80";
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        QCOMPARE(::chdir(folder.constData()), 0);
        const QStringList stale{QStringLiteral("21 kernel.bin.tmp-AbC123"),
                                QStringLiteral("21 data.xml.journal.tmp-XyZ789")};
        for (const QString& name : stale) {
            WriteBytes(name, "left by a killed backup");
        }
        // At the first move the journal lies in the folder.
        bool journalHere = false;
        SetCommitStepHook([&journalHere](int Step) {
            if (Step == 1) {
                journalHere = QFileInfo::exists(KernelBackupFileName(Failing) + QStringLiteral(".journal"));
            }
        });
        session.RunBackup();
        SetCommitStepHook({});
        const TNodeData* row = session.Row(Failing);
        QCOMPARE(row->BackupStatus, 1);
        QVERIFY(journalHere);
        QVERIFY2(row->BackupHint.contains(QStringLiteral("  Created: ")) &&
                     !row->BackupHint.contains(QStringLiteral("invalid date")),
                 qPrintable(row->BackupHint));
        const QStringList names =
            QDir(QStringLiteral(".")).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(names.size(), 3);
        const QByteArray kernel = ReadFile(KernelBackupFileName(Failing));
        QCOMPARE(kernel, AsBytes(plant.Controller(Failing).KernelImage()));

        session.RunBackup();
        QCOMPARE(row->BackupStatus, 1);
        QCOMPARE(ReadFile(GenerationFileName(KernelBackupFileName(Failing), 1)), kernel);
        QCOMPARE(QDir(QStringLiteral(".")).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 6);

        // The folder goes by its bytes.
        for (const QString& name : QDir(QStringLiteral(".")).entryList(QDir::Files | QDir::Hidden)) {
            QVERIFY(QFile::remove(name));
        }
        QCOMPARE(::chdir(parent.constData()), 0);
        QCOMPARE(::rmdir(folder.constData()), 0);
    }

    // A large file is written in blocks with the caller's work (the window's messages) between them; a
    // small one in one go. Either way the temporary file holds exactly the bytes given.
    void largeFileIsWrittenInBlocksWithWorkBetween_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("between");
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("small") << 1000 << false;
        QTest::newRow("900 KB program") << 900000 << true;
    }
    void largeFileIsWrittenInBlocksWithWorkBetween() {
        QFETCH(int, size);
        QFETCH(bool, between);
        Session session;
        const QString file = ProgramBackupFileName(Failing);
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        }
        int calls = 0;
        const QString temporary = WriteTemporaryFile(file, bytes.constData(), static_cast<std::size_t>(size),
                                                     [&calls] { ++calls; });
        QVERIFY(!temporary.isEmpty());
        QCOMPARE(ReadFile(temporary), bytes);
        QCOMPARE(calls > 0, between);
        QVERIFY(QFile::remove(temporary));
    }

    // Putting the new files in place is one step: when a move fails, every move made is undone.
    void replacingTheFilesIsAllOrNothing_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("all moves succeed") << QString();
        QTest::newRow("oldest data generation cannot be deleted") << QStringLiteral("oldest is a folder");
        QTest::newRow("new data file is gone") << QStringLiteral("temporary gone");
        // Steps of the commit: 0 the journal, then for each file the oldest set aside, four moves, the
        // current file's second name and the new file taking the name (7 for the kernel, 21 for data).
        QTest::newRow("new kernel file gone in the middle") << QStringLiteral("kernel gone before step 7");
        QTest::newRow("new data file gone in the middle") << QStringLiteral("data gone before step 21");
    }
    void replacingTheFilesIsAllOrNothing() {
        QFETCH(QString, obstacle);
        Session session;
        const QStringList files = PartFiles(Failing);
        std::vector<TNewBackupFile> replacements;
        for (const QString& file : files) {
            WriteBytes(file, file.toUtf8());
            for (int generation = 1; generation <= BackupGenerations; ++generation) {
                if (generation == BackupGenerations && file == files.last() && !obstacle.isEmpty() &&
                    obstacle.startsWith(QStringLiteral("oldest"))) {
                    QVERIFY(QDir().mkpath(GenerationFileName(file, generation) + QStringLiteral("/inside")));
                } else {
                    WriteBytes(GenerationFileName(file, generation),
                               file.toUtf8() + QByteArray::number(generation));
                }
            }
            const QByteArray fresh = "new " + file.toUtf8();
            replacements.push_back(
                {file, WriteTemporaryFile(file, fresh.constData(), static_cast<std::size_t>(fresh.size()))});
            QVERIFY(!replacements.back().Temporary.isEmpty());
        }
        if (obstacle == QStringLiteral("temporary gone")) {
            QVERIFY(QFile::remove(replacements.back().Temporary));
        }
        const QMap<QString, QByteArray> before = BackupFilesOf(Failing);
        QStringList temporariesBefore = TemporariesOf(Failing);
        // A new file that goes while the files move: every move made is undone.
        const bool inTheMiddle = obstacle.contains(QStringLiteral("before step"));
        if (inTheMiddle) {
            const int part = obstacle.startsWith(QStringLiteral("kernel")) ? 0 : 2;
            const int step = obstacle.section(QLatin1Char(' '), -1).toInt();
            const QString gone = replacements[part].Temporary;
            temporariesBefore.removeOne(gone);
            SetCommitStepHook([step, gone](int Step) {
                if (Step == step) {
                    QFile::remove(gone);
                }
            });
        }

        const bool ok = ReplaceBackupFiles(replacements);
        SetCommitStepHook({});

        QCOMPARE(ok, obstacle.isEmpty());
        if (!ok) {
            ExpectUnchanged(before, Failing);
            QCOMPARE(TemporariesOf(Failing), temporariesBefore);
            // Nothing else is left: no journal, no set-aside generation.
            QCOMPARE(FilesIn(session.Folder()).size(), 18 + temporariesBefore.size());
            return;
        }
        for (const QString& file : files) {
            QCOMPARE(ReadFile(file), "new " + file.toUtf8());
            QCOMPARE(ReadFile(GenerationFileName(file, 1)), before.value(file));
            for (int generation = 2; generation <= BackupGenerations; ++generation) {
                QCOMPARE(ReadFile(GenerationFileName(file, generation)),
                         before.value(GenerationFileName(file, generation - 1)));
            }
        }
        QCOMPARE(TemporariesOf(Failing), QStringList());
        QCOMPARE(FilesIn(session.Folder()).size(), 18);
    }

    // A real full disk: a small file system with room for the new files of the first parts only.
    void fullFileSystemLeavesEveryFileAsItWas_data() {
        QTest::addColumn<int>("room");
        QTest::newRow("no room at all") << 0;
        QTest::newRow("room for the kernel") << 48 * 1024;
        QTest::newRow("room for kernel and program") << 120 * 1024;
    }
    void fullFileSystemLeavesEveryFileAsItWas() {
        QFETCH(int, room);
        Plant plant({LargerController(Failing)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21"));
        SmallDisk disk(session.Folder());
        if (!disk.Mounted()) {
            QSKIP("this process cannot mount a file system of its own");
        }
        session.RunBackup();
        QCOMPARE(session.Row(Failing)->BackupStatus, 1);
        AddOlderGenerations(Failing);
        const QMap<QString, QByteArray> before = BackupFilesOf(Failing);
        plant.Controller(Failing).ChangeSomeValues(20);
        QVERIFY(disk.Fill(static_cast<std::size_t>(room)));

        session.RunBackup();

        const TNodeData* row = session.Row(Failing);
        QCOMPARE(row->BackupStatus, -13);
        ExpectNoSpaceLeft(row->BackupHint, QString());
        ExpectUnchanged(before, Failing);
        QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 18);

        // With room again, the backup goes through.
        disk.Empty();
        session.RunBackup();
        QCOMPARE(row->BackupStatus, 1);
        QCOMPARE(ReadFile(GenerationFileName(DataBackupFileName(Failing), 1)),
                 before.value(DataBackupFileName(Failing)));
    }

    // The ignore flags come from the current data file, the one that becomes ".001", not from the
    // generation before it.
    void ignoreFlagsComeFromTheCurrentDataFile() {
        Plant plant({SmallController(Failing)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21"));
        session.RunBackup();
        session.RunBackup();
        QCOMPARE(session.Row(Failing)->BackupStatus, 1);
        const auto ignoreOnly = [](const QString& Name, int Which) {
            TTagVarList tags;
            tags.LoadFromXML(QFile::encodeName(Name).toStdString());
            int index = 0;
            QString chosen;
            for (TTagVar* tag : tags) {
                tag->SetIgnore(index == Which);
                chosen = index == Which ? Key(*tag) : chosen;
                ++index;
            }
            tags.SaveToXML(QFile::encodeName(Name).toStdString(), -1);
            return chosen;
        };
        const QString data = DataBackupFileName(Failing);
        const QString current = ignoreOnly(data, 1);
        ignoreOnly(GenerationFileName(data, 1), 2);
        session.RunBackup();
        QCOMPARE(session.Row(Failing)->BackupStatus, 1);
        TTagVarList tags;
        tags.LoadFromXML(QFile::encodeName(data).toStdString());
        QStringList ignored;
        for (const TTagVar* tag : tags) {
            if (tag->Ignore()) {
                ignored << Key(*tag);
            }
        }
        QCOMPARE(ignored, QStringList{current});
    }

private:
    static QStringList FilesIn(const QString& Folder) {
        return QDir(Folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

TORVI_E2E_TEST_MAIN(BackupSafetyTest)
#include "test_BackupSafety.moc"
