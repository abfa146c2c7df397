// Two copies of the program on one backup folder, each a process of its own: only one writes the folder at
// a time, the other says plainly that the folder is in use and writes nothing; the lock goes with the
// process that held it, however it ends; and a copy that reads the folder while the other writes sees
// whole files only, and the three files a row reads as one backup come from one backup. A lock file that
// cannot be taken refuses every writer; readers need none.
//
// The copies are this program started again in a mode of its own: each backs up controller 21 of a
// simulated plant of its own (in a network namespace of its own), made from a seed of its own, so that
// every file shows which copy wrote it.

#include "BackupFileChecks.h"
#include "DeleteWorkflow.h"
#include "E2ETest.h"
#include "MessageBox.h"
#include "NodeData.h"
#include "PermissionChecks.h"
#include "RestoreWorkflow.h"
#include "SelectVarsWorkflow.h"
#include "VerifyWorkflow.h"
#include "WriteVarList.h"
#include "fSelectVars.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <QMessageBox>
#include <QProcess>

using namespace torvi;
using namespace torvi::e2e;

namespace {

// The controller both copies back up.
constexpr int Shared = 21;
// The two copies' plants.
constexpr int SeedA = 1;
constexpr int SeedB = 2;

const char* const CopyMode = "--backup-copy";
const char* const HoldMode = "--hold-folder-lock";

// Answers of a copy.
const char* const BackedUp = "backed-up";
const char* const InUse = "in-use";

sim::SimControllerConfig CopyController(int Seed) {
    auto config = SmallController(Shared);
    config.Seed = static_cast<std::uint32_t>(Seed);
    return config;
}

QStringList PartFiles() {
    return {KernelBackupFileName(Shared), ProgramBackupFileName(Shared), DataBackupFileName(Shared)};
}

QString LevelName(const QString& File, int Level) {
    return Level == 0 ? File : GenerationFileName(File, Level);
}

void WriteBytes(const QString& Name, const QByteArray& Bytes) {
    QFile file(Name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(Bytes), Bytes.size());
}

// The three files a backup of each copy's controller writes, by part file name.
using TBackupSet = QMap<QString, QByteArray>;

// The backup set of the plant made from Seed, made by this process in a folder of its own.
TBackupSet ReferenceBackup(int Seed) {
    TBackupSet files;
    Plant plant({CopyController(Seed)});
    if (!plant.Started()) {
        return files;
    }
    Session session(QStringLiteral("21"));
    PatientWaits(session);
    session.RunBackup();
    if (session.Row(Shared)->BackupStatus == bsComplete) {
        for (const QString& file : PartFiles()) {
            files.insert(file, ReadFile(file));
        }
    }
    return files;
}

// One copy of the program started again from this test program, in a mode of its own.
class Copy {
public:
    Copy(const char* Mode, const QString& Folder, int Seed = 0) {
        fProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fProcess.start(QCoreApplication::applicationFilePath(),
                       {QString::fromLatin1(Mode), Folder, QString::number(Seed)});
    }
    ~Copy() {
        if (fProcess.state() != QProcess::NotRunning) {
            fProcess.kill();
            fProcess.waitForFinished(-1);
        }
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    // The next line the copy writes, waiting for it as long as the copy runs.
    QString Line() {
        while (!fProcess.canReadLine()) {
            if (!fProcess.waitForReadyRead(-1) && fProcess.state() == QProcess::NotRunning) {
                break;
            }
        }
        return QString::fromLocal8Bit(fProcess.readLine()).trimmed();
    }
    // Sends the line that starts the copy (at once, not when the event loop next runs).
    void Go() {
        fProcess.write("go\n");
        fProcess.waitForBytesWritten(-1);
        fProcess.closeWriteChannel();
    }
    bool Running() { return !fProcess.waitForFinished(0) && fProcess.state() != QProcess::NotRunning; }
    // Waits for the end of the copy; its last line.
    QString Finish() {
        fProcess.waitForFinished(-1);
        const QStringList lines = QString::fromLocal8Bit(fProcess.readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last().trimmed();
    }
    void Kill() {
        fProcess.kill();
        fProcess.waitForFinished(-1);
    }

private:
    QProcess fProcess;
};

// Which copy's backup each level of the folder holds (0 the current files, 1 .. 5 the generations), from
// the newest on; the levels after the last one present are absent. Empty, with Problem set, when a level
// is not one whole backup of one copy, a level is missing between others, or anything else lies there.
QList<int> LevelsOf(const QString& Folder, const QMap<int, TBackupSet>& References, QString& Problem) {
    QList<int> levels;
    QStringList expected;
    bool ended = false;
    for (int level = 0; level <= BackupGenerations; ++level) {
        QSet<int> origins;
        int present = 0;
        for (const QString& file : PartFiles()) {
            const QString name = LevelName(file, level);
            if (!QFileInfo::exists(Folder + QLatin1Char('/') + name)) {
                continue;
            }
            ++present;
            expected << name;
            const QByteArray bytes = ReadFile(Folder + QLatin1Char('/') + name);
            int origin = 0;
            for (auto reference = References.cbegin(); reference != References.cend(); ++reference) {
                if (reference.value().value(file) == bytes) {
                    origin = reference.key();
                }
            }
            origins.insert(origin);
        }
        if (present == 0) {
            ended = true;
            continue;
        }
        if (ended || present != 3 || origins.size() != 1 || origins.contains(0)) {
            Problem = QStringLiteral("level %1: %2 of 3 files, from %3 backups (0: none of the copies')")
                          .arg(level)
                          .arg(present)
                          .arg(origins.size());
            return {};
        }
        levels << *origins.begin();
    }
    QStringList found =
        QDir(Folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    found.sort();
    expected.sort();
    if (found != expected) {
        Problem = QStringLiteral("the folder holds %1").arg(found.join(QStringLiteral(", ")));
        return {};
    }
    return levels;
}

// -- the copies ---------------------------------------------------------------------------------------------

// A copy that backs up controller 21 of its own plant in Folder, every step of its commit slowed by 5 ms
// (as on a slow disk or a network share). It says "ready" when it can start, starts on a line on its
// input, and ends with a line that says what came of it: backed-up, in-use (it told the user that the
// folder is in use by another copy) or failed and the row's statuses.
int RunBackupCopy(const QByteArray& Folder, int Seed) {
    torvi::test::IsolateNetworkOrDie();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "backup-copy";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TorviBackup"));
    QApplication::setOrganizationName(QStringLiteral("Pellandor"));
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    if (::chdir(Folder.constData()) != 0) {
        std::printf("failed: no folder\n");
        return 1;
    }
    Plant plant({CopyController(Seed)});
    if (!plant.Started()) {
        std::printf("failed: %s\n", qPrintable(plant.Error()));
        return 1;
    }
    {
        Settings store;
        store.WriteString(Settings::EthernetAdapterID, QStringLiteral("lo"));
        store.WriteString(Settings::TorviNADs, QString::number(Shared));
        // Replies awaited long enough for a loaded machine.
        store.WriteBool(Settings::ExtraTimeout, true);
        store.WriteBool(Settings::ExtraRetries, true);
        store.Save();
    }
    CreateForms();
    // Reply times count quiet milliseconds (QuietClock.h), as in every session of these tests: the copy's
    // plant runs in the copy's own process, whose threads the clock looks at.
    fmMain->Context().TorviComm->SetTickCounter(test::QuietClock().Counter());
    SetCommitStepHook([](int) { ::usleep(5000); });
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return 1;
    }
    MessageBox::SetNextAnswer(QMessageBox::Ok);
    Session::ConfirmWhenShown();
    fmMain->findChild<QAction*>(QStringLiteral("acBackup"))->trigger();
    const TNodeData* row = fmMain->Tree().FindNodeByNAD(Shared);
    int result = 0;
    if (row->BackupStatus == bsComplete) {
        std::printf("%s\n", BackedUp);
    } else if (MessageBox::LastAnsweredText() == FolderInUseText() && row->BackupStatus == bsIdle) {
        std::printf("%s\n", InUse);
    } else {
        std::printf("failed: backup status %d, controller status %d, message \"%s\"\n", row->BackupStatus,
                    row->TorviStatus, qPrintable(MessageBox::LastAnsweredText()));
        result = 1;
    }
    std::fflush(stdout);
    DestroyForms();
    return result;
}

// A copy that holds the folder's lock until it is killed (or its input ends).
int RunLockHolder(const QByteArray& Folder) {
    if (::chdir(Folder.constData()) != 0) {
        return 1;
    }
    const TBackupFolderLock lock;
    std::printf("%s\n", lock.Held() ? "held" : "not held");
    std::fflush(stdout);
    char line[16];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
    }
    return 0;
}

// Runs one of the folder's writers on the shared controller: "backup", "delete" (the selected rows) or
// "select" (the variable selection, its dialog closed with OK); true when the selection showed its dialog.
bool RunWriter(Session& session, const QString& action) {
    bool dialogShown = false;
    if (action == QLatin1String("backup")) {
        session.RunBackup();
    } else if (action == QLatin1String("delete")) {
        session.Main().findChild<QAction*>(QStringLiteral("acDelete"))->trigger();
    } else {
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &timer, [&dialogShown] {
            if (fmSelectVars->isVisible()) {
                dialogShown = true;
                fmSelectVars->Button2->click();
            }
        });
        timer.start(0);
        SelectVarsWorkflow(session.Main().Context()).acSelectVarsExecute(Shared);
    }
    return dialogShown;
}

} // namespace

class BackupCopiesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        for (const int seed : {SeedA, SeedB}) {
            fReferences.insert(seed, ReferenceBackup(seed));
            QCOMPARE(fReferences.value(seed).size(), 3);
        }
        for (const QString& file : PartFiles()) {
            QVERIFY2(fReferences.value(SeedA).value(file) != fReferences.value(SeedB).value(file),
                     qPrintable(file));
        }
    }

    // Two copies started together, many times, on a folder with five generations, every step of their
    // commits slowed. In every round one copy backs up and the other tells that the folder is in use and
    // writes nothing (or, when the first was done before the second began, both back up in turn): the
    // folder then holds six whole backups, the new ones in front of the earlier ones, each level one
    // backup of one copy.
    void twoCopiesStartedTogether() {
        const int rounds = qEnvironmentVariableIsSet("TORVI_BACKUP_COPY_ROUNDS")
                               ? qEnvironmentVariableIntValue("TORVI_BACKUP_COPY_ROUNDS")
                               : 30;
        QTemporaryDir folder;
        int consistent = 0;
        int bothBackedUp = 0;
        for (int round = 0; round < rounds; ++round) {
            // Six levels, from the two copies in turn.
            for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden)) {
                QVERIFY(QFile::remove(folder.filePath(name)));
            }
            QList<int> before;
            for (int level = 0; level <= BackupGenerations; ++level) {
                const int seed = level % 2 == 0 ? SeedA : SeedB;
                before << seed;
                for (const QString& file : PartFiles()) {
                    WriteBytes(folder.filePath(LevelName(file, level)), fReferences.value(seed).value(file));
                }
            }

            Copy first(CopyMode, folder.path(), SeedA);
            Copy second(CopyMode, folder.path(), SeedB);
            QCOMPARE(first.Line(), QStringLiteral("ready"));
            QCOMPARE(second.Line(), QStringLiteral("ready"));
            first.Go();
            second.Go();
            const QString firstResult = first.Finish();
            const QString secondResult = second.Finish();

            QString problem;
            const QList<int> levels = LevelsOf(folder.path(), fReferences, problem);
            QList<int> expected = before;
            const bool firstDone = firstResult == QLatin1String(BackedUp);
            const bool secondDone = secondResult == QLatin1String(BackedUp);
            const bool answered = (firstDone || firstResult == QLatin1String(InUse)) &&
                                  (secondDone || secondResult == QLatin1String(InUse));
            if (firstDone && secondDone) {
                ++bothBackedUp;
                // In either order.
                expected = (levels.value(0) == SeedA ? QList<int>{SeedA, SeedB} : QList<int>{SeedB, SeedA}) +
                           before.mid(0, 4);
            } else if (firstDone || secondDone) {
                expected = QList<int>{firstDone ? SeedA : SeedB} + before.mid(0, 5);
            }
            const bool ok = answered && (firstDone || secondDone) && problem.isEmpty() && levels == expected;
            if (ok) {
                ++consistent;
            } else {
                const auto seeds = [](const QList<int>& Levels) {
                    QStringList texts;
                    for (const int seed : Levels) {
                        texts << QString::number(seed);
                    }
                    return texts.join(QLatin1Char(' '));
                };
                qWarning("round %d: first copy %s, second copy %s; %s", round + 1, qPrintable(firstResult),
                         qPrintable(secondResult),
                         qPrintable(problem.isEmpty() ? QStringLiteral("levels from copies %1, expected %2")
                                                            .arg(seeds(levels), seeds(expected))
                                                      : problem));
            }
        }
        qInfo("two copies started together %d times, commit steps slowed by 5 ms: %d rounds consistent (%d "
              "with both copies backing up in turn)",
              rounds, consistent, bothBackedUp);
        QCOMPARE(consistent, rounds);
    }

    // While another copy holds the folder, every action that writes it (backup, delete, the variable
    // selection, which saves the data file) tells the user so and changes nothing: no file, no row, and no
    // request to a controller. Once that copy is killed, the system has let go of its lock and the same
    // action goes through.
    void writersWaitForTheOtherCopy_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("backup") << QStringLiteral("backup");
        QTest::newRow("delete") << QStringLiteral("delete");
        QTest::newRow("variable selection") << QStringLiteral("select");
    }
    void writersWaitForTheOtherCopy() {
        QFETCH(QString, action);
        Plant plant({CopyController(SeedA)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21"));
        PatientWaits(session);
        session.RunBackup();
        QCOMPARE(session.Row(Shared)->BackupStatus, int(bsComplete));
        session.Main().SetStatusLED(ledGreen);
        const auto filesNow = [&session] {
            QMap<QString, QByteArray> files;
            for (const QString& name :
                 QDir(session.Folder()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                // The other copy's lock file is that copy's.
                if (name != QLatin1String(BackupFolderLockName)) {
                    files.insert(name, ReadFile(name));
                }
            }
            return files;
        };
        const QMap<QString, QByteArray> before = filesNow();
        const auto requests = [&plant] {
            std::uint64_t total = 0;
            for (const auto& [command, count] : plant.Controller(Shared).Counters().Requests) {
                total += count;
            }
            return total;
        };

        Copy holder(HoldMode, session.Folder());
        QCOMPARE(holder.Line(), QStringLiteral("held"));
        const std::uint64_t requestsBefore = requests();
        {
            const AnswerBoxes boxes;
            const bool dialogShown = RunWriter(session, action);
            QVERIFY(!dialogShown);
            QVERIFY2(boxes.Texts().contains(FolderInUseText()),
                     qPrintable(boxes.Texts().join(QLatin1Char('|'))));
        }
        QVERIFY(FolderInUseText().contains(QStringLiteral("in use by another copy of TorviBackup")));
        QCOMPARE(filesNow(), before);
        QVERIFY(session.Row(Shared) != nullptr);
        QCOMPARE(session.Row(Shared)->BackupStatus, int(bsComplete));
        QCOMPARE(session.Main().StatusLED(), int(ledGreen));
        QCOMPARE(requests(), requestsBefore);

        // The holder is killed: its lock goes with it.
        holder.Kill();
        {
            const AnswerBoxes boxes;
            const bool dialogShown = RunWriter(session, action);
            QVERIFY2(!boxes.Texts().contains(FolderInUseText()),
                     qPrintable(boxes.Texts().join(QLatin1Char('|'))));
            if (action == QLatin1String("backup")) {
                QCOMPARE(session.Row(Shared)->BackupStatus, int(bsComplete));
                QCOMPARE(ReadFile(GenerationFileName(KernelBackupFileName(Shared), 1)),
                         before.value(KernelBackupFileName(Shared)));
            } else if (action == QLatin1String("delete")) {
                QCOMPARE(session.Row(Shared), nullptr);
                QVERIFY(!QFileInfo::exists(KernelBackupFileName(Shared)));
            } else {
                QVERIFY(dialogShown);
                QCOMPARE(ReadFile(DataBackupFileName(Shared)), before.value(DataBackupFileName(Shared)));
            }
        }
        // The lock file goes with the lock.
        QVERIFY(!QFileInfo::exists(QString::fromLatin1(BackupFolderLockName)));
    }

    // A copy that reads the folder while the other copy commits its backup (every step slowed) finds the
    // commit under way and leaves it alone, and every file it reads is whole: one copy's backup of that
    // part, never a part of one, never missing.
    void readersSeeWholeFilesWhileAnotherCopyWrites() {
        Session session(QStringLiteral("21"));
        for (int level = 0; level <= BackupGenerations; ++level) {
            for (const QString& file : PartFiles()) {
                WriteBytes(LevelName(file, level),
                           fReferences.value(level % 2 == 0 ? SeedA : SeedB).value(file));
            }
        }
        Copy writer(CopyMode, session.Folder(), SeedB);
        QCOMPARE(writer.Line(), QStringLiteral("ready"));
        writer.Go();
        int reads = 0;
        int readsDuringCommit = 0;
        while (writer.Running()) {
            const bool committing = HasInterruptedCommit(Shared);
            TNodeData& row = *session.Row(Shared);
            row.BackupHint.clear();
            QVERIFY2(CheckBackupFiles(session.Main().Tree(), row, TSelectedParts::All(), true),
                     qPrintable(QString::number(row.BackupStatus)));
            for (const QString& file : PartFiles()) {
                const QByteArray bytes = ReadFile(file);
                QVERIFY2(bytes == fReferences.value(SeedA).value(file) ||
                             bytes == fReferences.value(SeedB).value(file),
                         qPrintable(file));
            }
            ++reads;
            readsDuringCommit += committing ? 1 : 0;
        }
        QCOMPARE(writer.Finish(), QString::fromLatin1(BackedUp));
        QString problem;
        const QList<int> levels = LevelsOf(session.Folder(), fReferences, problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(levels, (QList<int>{SeedB, SeedA, SeedB, SeedA, SeedB, SeedA}));
        qInfo("%d reads of the three files while the other copy backed up, %d of them with its commit under "
              "way",
              reads, readsDuringCommit);
    }

    // Something under the lock file's name that this copy cannot open or lock leaves it unable to tell
    // whether another copy writes the folder: backup, delete and the variable selection each say what lies
    // there and change nothing, with no request to a controller. Another user's lock file that every user
    // may read is a lock like any other: the action goes through.
    void aLockThatCannotBeTakenRefusesEveryWriter_data() {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<QString>("said"); // empty: the actions go through
        QTest::newRow("a folder") << "folder"
                                  << "is a folder";
        QTest::newRow("a link to nothing") << "dangling link"
                                           << "is a symbolic link";
        QTest::newRow("a link to a file") << "link"
                                          << "is a symbolic link";
        QTest::newRow("a named pipe") << "pipe"
                                      << "is not a file";
        QTest::newRow("a lock file no one may open") << "0000"
                                                     << "cannot be opened";
        QTest::newRow("another user's lock, readable by that user alone") << "other 0600"
                                                                          << "cannot be opened";
        QTest::newRow("another user's lock, readable by every user") << "other 0644"
                                                                     << "";
    }
    void aLockThatCannotBeTakenRefusesEveryWriter() {
        QFETCH(QString, lock);
        QFETCH(QString, said);
        Plant plant({CopyController(SeedA)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21"));
        PatientWaits(session);
        session.RunBackup();
        QCOMPARE(session.Row(Shared)->BackupStatus, int(bsComplete));

        const char* const name = BackupFolderLockName;
        if (lock == QLatin1String("folder")) {
            QVERIFY(::mkdir(name, 0755) == 0);
        } else if (lock == QLatin1String("dangling link")) {
            QVERIFY(::symlink("gone", name) == 0);
        } else if (lock == QLatin1String("link")) {
            WriteBytes(QStringLiteral("elsewhere"), QByteArray());
            QVERIFY(::symlink("elsewhere", name) == 0);
        } else if (lock == QLatin1String("pipe")) {
            QVERIFY(::mkfifo(name, 0644) == 0);
        } else {
            WriteBytes(QString::fromLatin1(name), QByteArray());
            if (lock.startsWith(QLatin1String("other")) && !test::GiveToOtherUser(name)) {
                QSKIP("no other user to give the lock file to (a user namespace that maps none)");
            }
            QVERIFY(::chmod(name, lock.endsWith(QLatin1String("0644"))   ? 0644
                                  : lock.endsWith(QLatin1String("0600")) ? 0600
                                                                         : 0000) == 0);
        }
        const auto filesNow = [&session] {
            QMap<QString, QByteArray> files;
            for (const QString& file : QDir(session.Folder()).entryList(QDir::Files | QDir::Hidden)) {
                if (file != QLatin1String(BackupFolderLockName)) {
                    files.insert(file, ReadFile(file));
                }
            }
            return files;
        };
        const test::PermissionsBind bind;
        if (lock == QLatin1String("0000") || lock == QLatin1String("other 0600")) {
            const int fd = ::open(name, O_RDONLY);
            if (fd >= 0) {
                ::close(fd);
                QSKIP("file permissions do not bind this test (no way to give up overriding them)");
            }
        }

        for (const QString& action :
             {QStringLiteral("select"), QStringLiteral("backup"), QStringLiteral("delete")}) {
            const QMap<QString, QByteArray> before = filesNow();
            plant.Controller(Shared).ResetCounters();
            const AnswerBoxes boxes;
            const bool dialogShown = RunWriter(session, action);
            const QString told = boxes.Texts().join(QLatin1Char('|'));
            if (said.isEmpty()) {
                QVERIFY2(!told.contains(QStringLiteral("lock file")), qPrintable(action + ": " + told));
                if (action == QLatin1String("backup")) {
                    QCOMPARE(session.Row(Shared)->BackupStatus, int(bsComplete));
                } else if (action == QLatin1String("delete")) {
                    QCOMPARE(session.Row(Shared), nullptr);
                } else {
                    QVERIFY(dialogShown);
                }
                continue;
            }
            QVERIFY2(
                told.contains(QStringLiteral("its lock file \"%1\" %2").arg(QString::fromLatin1(name), said)),
                qPrintable(action + ": " + told));
            QVERIFY2(told.contains(QDir::toNativeSeparators(session.Folder())), qPrintable(told));
            QVERIFY(!dialogShown);
            QCOMPARE(filesNow(), before);
            QVERIFY(session.Row(Shared) != nullptr);
            QCOMPARE(session.Row(Shared)->BackupStatus, int(bsComplete));
            QVERIFY(session.Main().Context().BackupTorviList.contains(QString::number(Shared)));
            QCOMPARE(plant.Controller(Shared).Counters().Requests.size(), std::size_t{0});
        }
        // What lay there stays.
        struct stat info {};
        QCOMPARE(::lstat(name, &info) == 0, !said.isEmpty());
    }

    // The lock file is made readable by every user whatever the mask of new files, so that every user who
    // may write the folder can take the lock; it goes when the lock is let go.
    void theLockFileIsOneEveryUserCanTake() {
        QTemporaryDir folder;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        const mode_t mask = ::umask(077);
        struct stat info {};
        int found = -1;
        {
            const TBackupFolderLock lock;
            QVERIFY(lock.Held());
            found = ::lstat(BackupFolderLockName, &info);
        }
        ::umask(mask);
        QCOMPARE(found, 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0644));
        QVERIFY(!QFileInfo::exists(QString::fromLatin1(BackupFolderLockName)));
        // In a folder that takes no new file and holds no lock file there is nothing to guard: nothing is
        // held and nothing refused.
        QVERIFY(::chmod(".", 0555) == 0);
        bool binds = false;
        {
            const test::PermissionsBind bind;
            binds = ::mkdir("probe", 0755) != 0;
            const TBackupFolderLock lock;
            QVERIFY(!lock.Held() && !lock.InUse() && !lock.Refused());
        }
        QVERIFY(::chmod(".", 0755) == 0);
        QDir::setCurrent(previous);
        if (!binds) {
            QSKIP("folder permissions do not bind this test (no way to give up overriding them)");
        }
    }

    // The three files a row reads come from one backup: read while the other copy commits its backup
    // (every step slowed), each reading of the three is one copy's whole backup, never the kernel of one
    // and the program or data of the other.
    void readersSeeOneBackupWhileAnotherCopyCommits() {
        Session session(QStringLiteral("21"));
        for (const QString& file : PartFiles()) {
            WriteBytes(file, fReferences.value(SeedA).value(file));
        }
        Copy writer(CopyMode, session.Folder(), SeedB);
        QCOMPARE(writer.Line(), QStringLiteral("ready"));
        writer.Go();
        int reads = 0;
        QMap<int, int> readsOf;
        int mixed = 0;
        while (writer.Running()) {
            const TBackupFilesSnapshot snapshot(Shared);
            QVERIFY(snapshot.Locked());
            QSet<int> origins;
            for (const QString& file : PartFiles()) {
                TFileLoad outcome = TFileLoad::Missing;
                TMemoryStream content;
                QVERIFY(snapshot.Find(file, outcome, content));
                QCOMPARE(outcome, TFileLoad::Loaded);
                const QByteArray bytes = AsBytes(content.Bytes());
                origins.insert(bytes == fReferences.value(SeedA).value(file)   ? SeedA
                               : bytes == fReferences.value(SeedB).value(file) ? SeedB
                                                                               : 0);
            }
            QVERIFY(!origins.contains(0));
            if (origins.size() > 1) {
                ++mixed;
            } else {
                ++readsOf[*origins.begin()];
            }
            ++reads;
        }
        QCOMPARE(writer.Finish(), QString::fromLatin1(BackedUp));
        qInfo("%d readings of the three files while the other copy backed up: %d of the backup before, %d of "
              "the new one, %d mixed",
              reads, readsOf.value(SeedA), readsOf.value(SeedB), mixed);
        QCOMPARE(mixed, 0);
        // The commit fell among the readings.
        QVERIFY(readsOf.value(SeedA) > 0 && readsOf.value(SeedB) > 0);
    }

    // A verify and a restore read every file of a row from one backup: another backup committed while the
    // row is worked on (here by this copy, from the middle of the program's transfer) is not seen by it.
    void aRowReadsOneBackupWhileAnotherIsCommitted_data() {
        QTest::addColumn<QString>("workflow");
        QTest::newRow("verify") << "verify";
        QTest::newRow("restore") << "restore";
    }
    void aRowReadsOneBackupWhileAnotherIsCommitted() {
        QFETCH(QString, workflow);
        const bool verify = workflow == QLatin1String("verify");
        // The restore writes into a controller that holds neither backup.
        Plant plant({CopyController(verify ? SeedA : 3)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21"));
        PatientWaits(session);
        for (const QString& file : PartFiles()) {
            WriteBytes(file, fReferences.value(SeedA).value(file));
        }
        WhenDuringTransfer commit(
            [verify] {
                return ProgressAt(verify ? QStringLiteral("Reading program from Torvi 21")
                                         : QStringLiteral("Restoring kernel from backup to 21"),
                                  0.3);
            },
            [this] {
                TPendingBackup pending;
                for (const QString& file : PartFiles()) {
                    const QByteArray bytes = fReferences.value(SeedB).value(file);
                    QVERIFY(pending.Write(file, bytes.constData(), static_cast<std::size_t>(bytes.size())));
                }
                QVERIFY(pending.Commit());
            });
        WorkflowContext& context = session.Main().Context();
        context.fSelectedParts = TSelectedParts::All();
        context.fSelectedParts.WriteToEE = false;
        if (verify) {
            VerifyWorkflow(context).VerifyAll();
        } else {
            RestoreWorkflow(context).RestoreAll();
        }
        QVERIFY(commit.Done());
        QCOMPARE(ReadFile(KernelBackupFileName(Shared)),
                 fReferences.value(SeedB).value(KernelBackupFileName(Shared)));
        TNodeData& row = *session.Row(Shared);
        if (verify) {
            QCOMPARE(row.CompareStatus, int(cmpIdentical));
        } else {
            QCOMPARE(row.TorviStatus, int(tsAnswered));
            // The program of the backup read, and the data of that backup: every variable of the file is one
            // of that program's, and every one of the program's is in the file.
            const QByteArray program = AsBytes(plant.Controller(Shared).ProgramImage());
            QCOMPARE(program.mid(16), fReferences.value(SeedA).value(ProgramBackupFileName(Shared)).mid(16));
            QVERIFY(!row.NameList(EENameList).empty());
            QCOMPARE(row.NameList(MissingNameList).size(), std::size_t{0});
            QCOMPARE(row.NameList(NewNameList).size(), std::size_t{0});
        }
        QCOMPARE(session.Main().StatusLED(), int(ledGreen));
    }

    // Verify and restore work in a folder their user may only read, where no lock file can be made: the
    // folder itself is locked while the files are read, and nothing is left in it.
    void readersWorkInAFolderTheyMayOnlyRead_data() {
        QTest::addColumn<QString>("workflow");
        QTest::newRow("verify") << "verify";
        QTest::newRow("restore") << "restore";
    }
    void readersWorkInAFolderTheyMayOnlyRead() {
        QFETCH(QString, workflow);
        Plant plant({CopyController(SeedA)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("21"));
        PatientWaits(session);
        for (const QString& file : PartFiles()) {
            WriteBytes(file, fReferences.value(SeedA).value(file));
        }
        const QStringList before =
            QDir(session.Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        QVERIFY(::chmod(".", 0555) == 0);
        bool binds = false;
        bool locked = false;
        {
            const test::PermissionsBind bind;
            binds = ::mkdir("probe", 0755) != 0;
            locked = TBackupFilesSnapshot(Shared).Locked();
            WorkflowContext& context = session.Main().Context();
            context.fSelectedParts = TSelectedParts::All();
            context.fSelectedParts.WriteToEE = false;
            if (workflow == QLatin1String("verify")) {
                VerifyWorkflow(context).VerifyAll();
            } else {
                RestoreWorkflow(context).RestoreAll();
            }
        }
        QVERIFY(::chmod(".", 0755) == 0);
        if (!binds) {
            QSKIP("folder permissions do not bind this test (no way to give up overriding them)");
        }
        QVERIFY(locked);
        const TNodeData& row = *session.Row(Shared);
        if (workflow == QLatin1String("verify")) {
            QCOMPARE(row.CompareStatus, int(cmpIdentical));
        } else {
            QCOMPARE(row.TorviStatus, int(tsAnswered));
        }
        QCOMPARE(session.Main().StatusLED(), int(ledGreen));
        QCOMPARE(QDir(session.Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    }

private:
    QMap<int, TBackupSet> fReferences;
};

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], CopyMode) == 0) {
        return RunBackupCopy(QByteArray(argv[2]), std::atoi(argv[3]));
    }
    if (argc >= 3 && std::strcmp(argv[1], HoldMode) == 0) {
        return RunLockHolder(QByteArray(argv[2]));
    }
    return torvi::e2e::RunE2ETest<BackupCopiesTest>(argc, argv);
}

#include "test_BackupCopies.moc"
