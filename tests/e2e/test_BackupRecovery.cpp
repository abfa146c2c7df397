// A commit of a backup's new files killed before any one of its steps, then met by what happens to a
// backup folder between a crash and the next run: the folder mounted anew (every file on a new inode), a
// journal that cannot be read, no file descriptors left, the data file saved by an editor. The settling
// ends every kill point wholly old or wholly new, loses no generation and no edit, leaves nothing under a
// temporary name, and the next backup goes through. A journal that cannot be settled stays with every
// file, and Backup, Delete and the variable selection of that controller stop with a message; files are
// made under the user's umask; a backup that cannot be saved names the file and the system's reason.

#include "BackupFiles.h"
#include "CommitKill.h"
#include "E2ETest.h"
#include "NodeData.h"
#include "PermissionChecks.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <QCryptographicHash>
#include <QRegularExpression>

using namespace torvi;
using namespace torvi::e2e;

namespace {

constexpr int NAD = 21;
// The steps of a commit of three files with five generations each: the journal (0), then per file the
// oldest set aside, four moves, the current file's second name and the new file taking the name (1 ..
// 21), the deletions of the three set-aside generations (22 .. 24) and the journal's removal (25).
constexpr int LastMoveStep = 3 * 7;
constexpr int CommitSteps = 1 + 3 * 7 + 3 + 1;

QStringList PartFiles() {
    return {KernelBackupFileName(NAD), ProgramBackupFileName(NAD), DataBackupFileName(NAD)};
}

// The eighteen names: each part's current file and its five generations.
QStringList BackupNames() {
    QStringList names;
    for (const QString& file : PartFiles()) {
        names << file;
        for (int generation = 1; generation <= BackupGenerations; ++generation) {
            names << GenerationFileName(file, generation);
        }
    }
    return names;
}

// Every entry of the current folder by name, with its content.
QMap<QString, QByteArray> FolderContent() {
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir::current().entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        files.insert(name, ReadFile(name));
    }
    return files;
}

// The eighteen names with their content (a null array: no file).
QMap<QString, QByteArray> BackupContent() {
    QMap<QString, QByteArray> files;
    for (const QString& name : BackupNames()) {
        files.insert(name, QFileInfo::exists(name) ? ReadFile(name) : QByteArray());
    }
    return files;
}

bool WriteBytes(const QString& Name, const QByteArray& Bytes) {
    QFile file(Name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(Bytes) == Bytes.size();
}

// Saves Bytes as Name the way an editor does: a new file that then takes the name.
bool SaveAsEditor(const QString& Name, const QByteArray& Bytes) {
    const QString saving = QStringLiteral("editor-saving");
    return WriteBytes(saving, Bytes) &&
           ::rename(QFile::encodeName(saving).constData(), QFile::encodeName(Name).constData()) == 0;
}

// Every file of the folder copied to a new file that takes its name: what a new mount of a file system
// without stable inode numbers shows (two names of one file become two files).
bool EveryFileOnANewInode() {
    const QMap<QString, QByteArray> files = FolderContent();
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        if (!SaveAsEditor(file.key(), file.value())) {
            return false;
        }
    }
    return true;
}

// What a file system without second names (FAT) shows where the commit gave the current file its second
// name ".001": the file was renamed to ".001" instead, and the current name is free. Counts the names
// freed; false when one could not be.
bool WithoutSecondNames(int& Freed) {
    for (const QString& file : PartFiles()) {
        struct stat current {};
        struct stat first {};
        const QByteArray name = QFile::encodeName(file);
        if (::stat(name.constData(), &current) == 0 &&
            ::stat(QFile::encodeName(GenerationFileName(file, 1)).constData(), &first) == 0 &&
            current.st_ino == first.st_ino) {
            if (::unlink(name.constData()) != 0) {
                return false;
            }
            ++Freed;
        }
    }
    return true;
}

int TemporaryFilesLeft() {
    int count = 0;
    for (const QString& name : QDir::current().entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        count += IsTemporaryBackupFile(name, NAD) || name.endsWith(QStringLiteral(".journal")) ? 1 : 0;
    }
    return count;
}

// Every file descriptor this process may open is taken while the object lives.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp() {
        ::getrlimit(RLIMIT_NOFILE, &fSaved);
        rlimit lower = fSaved;
        lower.rlim_cur = std::min<rlim_t>(lower.rlim_cur, 4096);
        ::setrlimit(RLIMIT_NOFILE, &lower);
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                fUsedUp = errno == EMFILE;
                break;
            }
            fOpen.push_back(fd);
        }
    }
    ~DescriptorsUsedUp() {
        for (const int fd : fOpen) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &fSaved);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;
    bool UsedUp() const { return fUsedUp; }

private:
    rlimit fSaved{};
    std::vector<int> fOpen;
    bool fUsedUp = false;
};

// The current files and five generations, each with a content of its own.
void FillFolder() {
    for (const QString& name : QDir::current().entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QVERIFY(QFile::remove(name));
    }
    for (const QString& file : PartFiles()) {
        QVERIFY(WriteBytes(file, "current " + file.toUtf8()));
        for (int generation = 1; generation <= BackupGenerations; ++generation) {
            QVERIFY(WriteBytes(GenerationFileName(file, generation),
                               "generation " + QByteArray::number(generation) + " of " + file.toUtf8()));
        }
    }
}

enum class Interference {
    None,
    NewInodes,
    NoSecondNames,
    JournalModeZero,
    JournalOpenFails,
    NoDescriptors,
    EditAfter,
    EditBefore
};

const QByteArray EditedData = "saved by an editor after the crash";

// What the tally of one case counts.
struct Tally {
    int KillPoints = 0;
    int WhollyOld = 0;
    int WhollyNew = 0;
    int Otherwise = 0;
    int GenerationsLost = 0;
    int EditsLost = 0;
    int TemporaryFiles = 0;
    int NextBackupsThrough = 0;
    int RefusedWithMessage = 0;
};

// The mode bits of a file.
unsigned ModeOf(const QString& Name) {
    struct stat info {};
    return ::stat(QFile::encodeName(Name).constData(), &info) == 0 ? info.st_mode & 07777U : 0xFFFFU;
}

} // namespace

class BackupRecoveryTest : public QObject {
    Q_OBJECT

private slots:
    // For each kill point of the commit, in each case: the settling by the next writer, then the next
    // backup. Each case's figures are printed.
    void killPointsTallied_data() {
        QTest::addColumn<int>("what");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        const auto row = [](const char* Name, Interference What, int First, int Last) {
            QTest::newRow(Name) << static_cast<int>(What) << First << Last;
        };
        row("no interference", Interference::None, 0, CommitSteps - 1);
        row("every file on a new inode", Interference::NewInodes, 0, CommitSteps - 1);
        row("no second names (as on FAT), every file on a new inode", Interference::NoSecondNames, 0,
            CommitSteps - 1);
        row("journal mode 0", Interference::JournalModeZero, 0, CommitSteps - 1);
        row("journal's first open fails with EIO", Interference::JournalOpenFails, 0, CommitSteps - 1);
        row("descriptors used up", Interference::NoDescriptors, 0, CommitSteps - 1);
        row("data file edited, killed after the last move", Interference::EditAfter, LastMoveStep + 1,
            CommitSteps - 1);
        row("data file edited, killed before the last move", Interference::EditBefore, 0, LastMoveStep);
    }
    void killPointsTallied() {
        QFETCH(int, what);
        QFETCH(int, first);
        QFETCH(int, last);
        const auto how = static_cast<Interference>(what);
        const bool edited = how == Interference::EditAfter || how == Interference::EditBefore;
        const bool blocked = how == Interference::JournalModeZero || how == Interference::JournalOpenFails ||
                             how == Interference::NoDescriptors;
        Session session(QStringLiteral("21"));
        PatientWaits(session);
        Tally tally;
        // Current names freed as a file system without second names leaves them.
        int freedNames = 0;
        // Past the last step of the case: the commit runs through when that is its end.
        const int end = last == CommitSteps - 1 ? CommitSteps : last;
        for (int step = first; step <= end; ++step) {
            FillFolder();
            const QMap<QString, QByteArray> before = BackupContent();
            bool killed = false;
            QVERIFY(CommitKilledBefore(step, PartFiles(), killed));
            if (!killed) {
                // No step of that number: the commit ran through.
                QCOMPARE(step, CommitSteps);
                break;
            }
            QVERIFY2(step <= last, qPrintable(QStringLiteral("a commit of more steps: %1").arg(step)));
            ++tally.KillPoints;
            const QString data = DataBackupFileName(NAD);
            if (how == Interference::NoSecondNames) {
                QVERIFY(WithoutSecondNames(freedNames));
            }
            if (how == Interference::NewInodes || how == Interference::NoSecondNames) {
                QVERIFY(EveryFileOnANewInode());
            }
            if (edited) {
                QVERIFY(SaveAsEditor(data, EditedData));
            }

            // The next writer settles: once while the journal cannot be read (nothing may change then),
            // and again once it can.
            const bool journal = HasInterruptedCommit(NAD);
            QString problem;
            bool settled = false;
            if (blocked && journal) {
                const QMap<QString, QByteArray> atCrash = FolderContent();
                const QString journalName = KernelBackupFileName(NAD) + QStringLiteral(".journal");
                bool effective = true;
                if (how == Interference::JournalModeZero) {
                    const UnreadableFile unreadable(journalName);
                    effective = unreadable.Effective();
                    settled = PrepareBackupFolder(NAD, &problem);
                } else if (how == Interference::JournalOpenFails) {
                    int opens = 0;
                    SetJournalOpenFault([&opens](const std::string&) { return opens++ == 0 ? EIO : 0; });
                    settled = PrepareBackupFolder(NAD, &problem);
                    SetJournalOpenFault({});
                } else {
                    const DescriptorsUsedUp used;
                    effective = used.UsedUp();
                    settled = PrepareBackupFolder(NAD, &problem);
                }
                QVERIFY(effective);
                QVERIFY2(!settled, qPrintable(QStringLiteral("killed before step %1").arg(step)));
                QVERIFY2(problem.contains(how == Interference::NoDescriptors
                                              ? QStringLiteral("Too many open files")
                                              : journalName),
                         qPrintable(problem));
                QCOMPARE(FolderContent(), atCrash);
                ++tally.RefusedWithMessage;
            }
            settled = PrepareBackupFolder(NAD, &problem);
            QVERIFY2(settled, qPrintable(QStringLiteral("killed before step %1: %2").arg(step).arg(problem)));

            // Wholly old: every name as before the commit; wholly new: as the commit leaves them. An
            // edit is the current data file when the commit was not begun or all its moves were made,
            // else the generation before the new one.
            QMap<QString, QByteArray> old = before;
            QMap<QString, QByteArray> fresh;
            for (const QString& file : PartFiles()) {
                fresh.insert(file, "new " + file.toUtf8());
                fresh.insert(GenerationFileName(file, 1), before.value(file));
                for (int generation = 2; generation <= BackupGenerations; ++generation) {
                    fresh.insert(GenerationFileName(file, generation),
                                 before.value(GenerationFileName(file, generation - 1)));
                }
            }
            if (edited) {
                old.insert(data, EditedData);
                fresh.insert(how == Interference::EditAfter ? data : GenerationFileName(data, 1), EditedData);
            }
            const QMap<QString, QByteArray> now = BackupContent();
            const bool wasOld = now == old;
            const bool wasNew = now == fresh;
            tally.WhollyOld += wasOld ? 1 : 0;
            tally.WhollyNew += wasNew ? 1 : 0;
            tally.Otherwise += wasOld || wasNew ? 0 : 1;
            QVERIFY2(wasOld == (step == 0) && wasNew == (step > 0),
                     qPrintable(QStringLiteral("killed before step %1").arg(step)));
            // Generations lost: a file the commit keeps (a current file, the first four generations; the
            // fifth too while the commit is not carried through) that is nowhere now; the current data
            // file the editor saved over does not count.
            const QList<QByteArray> contents = now.values();
            for (const QString& name : BackupNames()) {
                const bool oldest = name.endsWith(QStringLiteral(".005"));
                if ((oldest && !wasOld) || (edited && name == data)) {
                    continue;
                }
                tally.GenerationsLost += contents.contains(before.value(name)) ? 0 : 1;
            }
            tally.EditsLost += edited && !contents.contains(EditedData) ? 1 : 0;
            tally.TemporaryFiles += TemporaryFilesLeft();

            // The next backup: a new current set, and every file one generation down.
            Plant plant({SmallController(NAD)});
            QVERIFY2(plant.Started(), qPrintable(plant.Error()));
            session.RunBackup();
            const QMap<QString, QByteArray> after = BackupContent();
            bool through =
                session.Row(NAD)->BackupStatus == int(bsComplete) && TemporaryFilesLeft() == 0 &&
                after.value(KernelBackupFileName(NAD)) == AsBytes(plant.Controller(NAD).KernelImage());
            for (const QString& file : PartFiles()) {
                through = through && after.value(GenerationFileName(file, 1)) == now.value(file);
                for (int generation = 2; generation <= BackupGenerations; ++generation) {
                    through = through && after.value(GenerationFileName(file, generation)) ==
                                             now.value(GenerationFileName(file, generation - 1));
                }
            }
            tally.NextBackupsThrough += through ? 1 : 0;
        }
        qInfo("%s: %d kill points; %d wholly old, %d wholly new, %d otherwise; %d generations lost, %d edits "
              "lost; %d files left under temporary names; %d first settlings refused with a message; next "
              "backup through after %d of %d",
              QTest::currentDataTag(), tally.KillPoints, tally.WhollyOld, tally.WhollyNew, tally.Otherwise,
              tally.GenerationsLost, tally.EditsLost, tally.TemporaryFiles, tally.RefusedWithMessage,
              tally.NextBackupsThrough, tally.KillPoints);
        QCOMPARE(tally.KillPoints, last - first + 1);
        QCOMPARE(tally.WhollyOld, first == 0 ? 1 : 0);
        QCOMPARE(tally.WhollyNew, tally.KillPoints - tally.WhollyOld);
        QCOMPARE(tally.Otherwise, 0);
        QCOMPARE(tally.GenerationsLost, 0);
        QCOMPARE(tally.EditsLost, 0);
        QCOMPARE(tally.TemporaryFiles, 0);
        QCOMPARE(tally.RefusedWithMessage, blocked ? tally.KillPoints - 1 : 0);
        QCOMPARE(tally.NextBackupsThrough, tally.KillPoints);
        // Killed between a current file's second name and the new file taking its name: once per part.
        QCOMPARE(freedNames, how == Interference::NoSecondNames ? 3 : 0);
    }

    // A journal of the earlier format, which knows the files by inode number, left by a commit killed
    // before any one of its steps: settled as before, wholly new after the journal was written.
    void earlierJournalKnowingInodesIsSettled() {
        Session session(QStringLiteral("21"));
        int killPoints = 0;
        for (int step = 1; step < CommitSteps; ++step) {
            FillFolder();
            const QMap<QString, QByteArray> before = BackupContent();
            bool killed = false;
            QVERIFY(CommitKilledBefore(step, PartFiles(), killed));
            QVERIFY(killed);
            ++killPoints;
            // The journal as the earlier format writes it: each file's inode number where this one has
            // its size and hash (every file here has a content of its own).
            QMap<QByteArray, QByteArray> inodes;
            for (const QString& name : QDir::current().entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                const QByteArray content = ReadFile(name);
                struct stat info {};
                QCOMPARE(::stat(QFile::encodeName(name).constData(), &info), 0);
                inodes.insert(QByteArray::number(content.size()) + '/' +
                                  QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex(),
                              QByteArray::number(static_cast<qulonglong>(info.st_ino)));
            }
            const QString journal = KernelBackupFileName(NAD) + QStringLiteral(".journal");
            QList<QByteArray> lines = ReadFile(journal).split('\n');
            QCOMPARE(lines.at(0), QByteArray("TorviBackup commit journal 2"));
            lines[0] = "TorviBackup commit journal 1";
            for (qsizetype i = 1; i + 2 < lines.size(); ++i) {
                QList<QByteArray> fields = lines.at(i).split('\t');
                // A set-aside generation deleted already has no inode any more: a number no file has.
                fields[1] = inodes.value(fields.at(1), "1");
                lines[i] = fields.join('\t');
            }
            QVERIFY(WriteBytes(journal, lines.join('\n')));

            QString problem;
            QVERIFY2(PrepareBackupFolder(NAD, &problem), qPrintable(problem));
            for (const QString& file : PartFiles()) {
                QCOMPARE(ReadFile(file), "new " + file.toUtf8());
                QCOMPARE(ReadFile(GenerationFileName(file, 1)), before.value(file));
                for (int generation = 2; generation <= BackupGenerations; ++generation) {
                    QCOMPARE(ReadFile(GenerationFileName(file, generation)),
                             before.value(GenerationFileName(file, generation - 1)));
                }
            }
            QCOMPARE(TemporaryFilesLeft(), 0);
        }
        QCOMPARE(killPoints, CommitSteps - 1);
    }

    // A generation the user may move but not read (another user's file) moves down with the others.
    void generationThatMayNotBeReadMovesDown() {
        Session session(QStringLiteral("21"));
        PatientWaits(session);
        FillFolder();
        const QMap<QString, QByteArray> before = BackupContent();
        Plant plant({SmallController(NAD)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        const QString unreadable = GenerationFileName(KernelBackupFileName(NAD), 2);
        {
            const UnreadableFile file(unreadable);
            QVERIFY(file.Effective());
            session.RunBackup();
        }
        QCOMPARE(session.Row(NAD)->BackupStatus, int(bsComplete));
        QCOMPARE(ReadFile(GenerationFileName(KernelBackupFileName(NAD), 3)), before.value(unreadable));
        QCOMPARE(ReadFile(GenerationFileName(KernelBackupFileName(NAD), 1)),
                 before.value(KernelBackupFileName(NAD)));
        QCOMPARE(TemporaryFilesLeft(), 0);
    }

    // A journal the settling cannot read or settle stays with every file; that controller's Backup fails
    // with a message in its row's hint, Delete and the variable selection stop with a message, and no file
    // changes.
    void unsettledJournalStopsTheControllersWriters_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("says");
        QTest::newRow("journal that may not be read") << "mode 0"
                                                      << "cannot be read: Permission denied";
        QTest::newRow("journal cut short") << "cut"
                                           << "is damaged";
        QTest::newRow("journal of garbage") << "garbage"
                                            << "is damaged";
        QTest::newRow("journal moving one file twice") << "twice"
                                                       << "is damaged";
        QTest::newRow("a generation removed by hand since") << "removed"
                                                            << "no longer fit";
    }
    void unsettledJournalStopsTheControllersWriters() {
        QFETCH(QString, damage);
        QFETCH(QString, says);
        Session session(QStringLiteral("21"));
        PatientWaits(session);
        FillFolder();
        bool killed = false;
        // Killed in the middle of the program file's moves (the simulator's threads start after the fork).
        QVERIFY(CommitKilledBefore(10, PartFiles(), killed));
        QVERIFY(killed);
        Plant plant({SmallController(NAD)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        const QString journal = KernelBackupFileName(NAD) + QStringLiteral(".journal");
        QByteArray text = ReadFile(journal);
        QVERIFY(text.startsWith("TorviBackup commit journal 2\n"));
        if (damage == QStringLiteral("cut")) {
            text.chop(text.size() - text.lastIndexOf("end"));
        } else if (damage == QStringLiteral("garbage")) {
            text = QByteArray(300, '\x7f');
        } else if (damage == QStringLiteral("twice")) {
            // The first move written twice, the count of steps made to fit.
            const QList<QByteArray> lines = text.split('\n');
            const int steps = lines.size() - 3;
            text = lines.at(0) + '\n' + lines.at(1) + '\n';
            for (int i = 1; i <= steps; ++i) {
                text += lines.at(i) + '\n';
            }
            text += "end\t" + QByteArray::number(steps + 1) + '\n';
        } else if (damage == QStringLiteral("removed")) {
            QVERIFY(QFile::remove(GenerationFileName(DataBackupFileName(NAD), 3)));
        }
        QVERIFY(SaveAsEditor(journal, text));
        std::optional<UnreadableFile> unreadable;
        if (damage == QStringLiteral("mode 0")) {
            unreadable.emplace(journal);
            QVERIFY(unreadable->Effective());
        }
        const QMap<QString, QByteArray> before = FolderContent();
        const QString journalNamed = QStringLiteral("\"%1\"").arg(journal);

        session.RunBackup();
        const TNodeData* row = session.Row(NAD);
        QCOMPARE(row->BackupStatus, int(erSavingBackup));
        const QStringList hint = row->BackupHint.split(QStringLiteral("\r\n"));
        QCOMPARE(hint.size(), 2);
        QCOMPARE(hint.at(0), QStringLiteral("Error saving backup"));
        QVERIFY2(hint.at(1).contains(journalNamed) && hint.at(1).contains(says), qPrintable(hint.at(1)));
        QCOMPARE(FolderContent(), before);

        // Delete: the message, and the row and every file stay.
        {
            const AnswerBoxes boxes;
            session.Main().Tree().SetChecked(0, true);
            session.Main().acDeleteExecute();
            QCOMPARE(boxes.Texts().size(), 2);
            QVERIFY2(boxes.Texts().at(1).contains(journalNamed) && boxes.Texts().at(1).contains(says),
                     qPrintable(boxes.Texts().at(1)));
        }
        QCOMPARE(session.RowNADs(), QList<int>{NAD});
        QCOMPARE(FolderContent(), before);

        // The variable selection: the message, no dialog, nothing saved.
        {
            const AnswerBoxes boxes;
            session.Main().acSelectVarsExecute(NAD);
            QCOMPARE(boxes.Texts().size(), 1);
            QVERIFY2(boxes.Texts().at(0).contains(journalNamed), qPrintable(boxes.Texts().at(0)));
        }
        QCOMPARE(FolderContent(), before);
    }

    // Backup files and the journal are made as any file the user saves: read and write for all, less the
    // user's umask.
    void filesAreMadeUnderTheUmask_data() {
        QTest::addColumn<unsigned>("mask");
        QTest::newRow("077: the user alone") << 077U;
        QTest::newRow("022: read for all") << 022U;
        QTest::newRow("002: write for the group") << 002U;
    }
    void filesAreMadeUnderTheUmask() {
        QFETCH(unsigned, mask);
        Session session(QStringLiteral("21"));
        PatientWaits(session);
        Plant plant({SmallController(NAD)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        session.RunBackup();
        unsigned journalMode = 0;
        SetCommitStepHook([&journalMode](int Step) {
            if (Step == 1) {
                journalMode = ModeOf(KernelBackupFileName(NAD) + QStringLiteral(".journal"));
            }
        });
        const mode_t saved = ::umask(static_cast<mode_t>(mask));
        session.RunBackup();
        ::umask(saved);
        SetCommitStepHook({});
        QCOMPARE(session.Row(NAD)->BackupStatus, int(bsComplete));
        const unsigned expected = 0666U & ~mask;
        QCOMPARE(journalMode, expected);
        for (const QString& file : PartFiles()) {
            QCOMPARE(ModeOf(file), expected);
        }
    }

    // A backup that cannot be saved says under "Error saving backup" which file and why; every file stays.
    void savingErrorNamesTheFileAndTheReason_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder named as the oldest generation") << "folder"
                                                                 << "^21 data\\.xml\\.005: Is a directory$";
        QTest::newRow("a folder the user may not write")
            << "read-only"
            << "^21 kernel\\.bin\\.tmp-[A-Za-z0-9]{6}: Permission denied$";
        QTest::newRow("no space left") << "full"
                                       << "^21 program\\.bin\\.tmp-[A-Za-z0-9]{6}: No space left on device$";
    }
    void savingErrorNamesTheFileAndTheReason() {
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        Session session(QStringLiteral("21"));
        PatientWaits(session);
        Plant plant({SmallController(NAD)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        session.RunBackup();
        QCOMPARE(session.Row(NAD)->BackupStatus, int(bsComplete));
        std::optional<test::PermissionsBind> unprivileged;
        if (cause == QStringLiteral("folder")) {
            QVERIFY(
                QDir().mkpath(GenerationFileName(DataBackupFileName(NAD), 5) + QStringLiteral("/inside")));
        } else if (cause == QStringLiteral("read-only")) {
            QCOMPARE(::chmod(".", 0555), 0);
            unprivileged.emplace();
        } else {
            SetBackupWriteGate(
                [](const QString& FileName, std::size_t) { return FileName != ProgramBackupFileName(NAD); });
        }
        const QMap<QString, QByteArray> before = BackupContent();

        session.RunBackup();
        unprivileged.reset();
        ::chmod(".", 0755);
        SetBackupWriteGate({});
        const TNodeData* row = session.Row(NAD);
        QCOMPARE(row->BackupStatus, int(erSavingBackup));
        const QStringList hint = row->BackupHint.split(QStringLiteral("\r\n"));
        QCOMPARE(hint.size(), 2);
        QCOMPARE(hint.at(0), QStringLiteral("Error saving backup"));
        QVERIFY2(QRegularExpression(reason).match(hint.at(1)).hasMatch(), qPrintable(hint.at(1)));
        QCOMPARE(BackupContent(), before);
    }
};

TORVI_E2E_TEST_MAIN(BackupRecoveryTest)
#include "test_BackupRecovery.moc"
