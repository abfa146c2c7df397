// Backup files that are not what they seem, in the real window against a simulated controller: a sparse
// file of 3 GB, a link to /dev/zero, a named pipe or a folder under a backup file's name is refused with
// the file's code at once, the action ends as that row's failure with a red light, and nothing hangs or
// takes the machine's memory. A failure while a row's files are described is that row's failure too.
//
// Every allocation of this program is counted: reading such a file without a bound fails with
// std::bad_alloc at the test's bound instead of taking the machine's memory.

#include "BackupFileChecks.h"
#include "E2ETest.h"
#include "MemoryMeasure.h"
#include "MessageBox.h"
#include "NodeData.h"
#include "SelectVarsWorkflow.h"
#include "fSelectVars.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QListWidget>
#include <QMessageBox>

using namespace torvi;
using namespace torvi::e2e;

namespace {

constexpr int NAD = 31;
// Far more than any action on a small controller takes, far less than a file read without a bound.
constexpr std::size_t MemoryBound = 256 * 1024 * 1024;

enum class Kind { Sparse3GB, LinkToZero, NamedPipe, Folder };

const char* KindName(Kind What) {
    switch (What) {
    case Kind::Sparse3GB:
        return "3 GB sparse file";
    case Kind::LinkToZero:
        return "link to /dev/zero";
    case Kind::NamedPipe:
        return "named pipe";
    case Kind::Folder:
        return "folder";
    }
    return "";
}

// Replaces the file Name by a thing of the kind.
bool Replace(const QString& Name, Kind What) {
    const QByteArray local = QFile::encodeName(Name);
    if (::unlink(local.constData()) != 0 && errno != ENOENT) {
        return false;
    }
    switch (What) {
    case Kind::Sparse3GB: {
        const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && ::ftruncate(fd, off_t(3) * 1024 * 1024 * 1024) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return ok;
    }
    case Kind::LinkToZero:
        return ::symlink("/dev/zero", local.constData()) == 0;
    case Kind::NamedPipe:
        return ::mkfifo(local.constData(), 0644) == 0;
    case Kind::Folder:
        return ::mkdir(local.constData(), 0755) == 0;
    }
    return false;
}

void AddKindRows(bool AllParts) {
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    struct PartCodes {
        TBackupPart Part;
        const char* Name;
        int Unreadable;
        int Invalid;
    };
    const PartCodes parts[] = {
        {TBackupPart::Kernel, "kernel", -21, -22},
        {TBackupPart::Program, "program", -23, -24},
        // The data file's test finds no variables in what it cannot read.
        {TBackupPart::Data, "data", -25, -25},
    };
    for (const PartCodes& part : parts) {
        if (!AllParts && part.Part != TBackupPart::Data) {
            continue;
        }
        for (const Kind what : {Kind::Sparse3GB, Kind::LinkToZero, Kind::NamedPipe, Kind::Folder}) {
            QTest::addRow("%s: %s", part.Name, KindName(what))
                << int(part.Part) << int(what) << (what == Kind::Sparse3GB ? part.Invalid : part.Unreadable);
        }
    }
}

} // namespace

class HostileBackupFilesTest : public QObject {
    Q_OBJECT

private slots:
    // A verify of a row whose file of one part is not what it seems: the row fails with that file's code
    // (kernel and program: not a regular file, the part's reading error; too large, the part's invalid
    // file; data: no variables), no controller
    // is asked, no message box stops the action, and the light turns red.
    void verifyRefusesTheFile_data() { AddKindRows(true); }
    void verifyRefusesTheFile() {
        QFETCH(int, part);
        QFETCH(int, kind);
        QFETCH(int, code);
        Plant plant({SmallController(NAD)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("31"));
        PatientWaits(session);
        session.RunBackup();
        QCOMPARE(session.Row(NAD)->BackupStatus, int(bsComplete));
        QVERIFY2(Replace(BackupFileNameOf(NAD, static_cast<TBackupPart>(part)), static_cast<Kind>(kind)),
                 std::strerror(errno));

        const AnswerBoxes boxes;
        {
            const test::MemoryMeasure measure(MemoryBound);
            Session::ConfirmWhenShown();
            session.Main().findChild<QAction*>(QStringLiteral("acVerify"))->trigger();
        }
        QCOMPARE(boxes.Texts(), QStringList());
        const TNodeData* row = session.Row(NAD);
        QCOMPARE(row->BackupStatus, code);
        QString text;
        QVERIFY(ErrorText(code, text));
        QCOMPARE(row->BackupHint, text);
        QCOMPARE(session.Main().StatusLED(), int(ledRed));
    }

    // A verify of the kernel alone, while the program file is a named pipe: the kernel compares equal,
    // but the row's files cannot all be described, so the row fails with the program file's code and the
    // light turns red.
    void verifyOfOnePartFailsWhenAnotherFileCannotBeDescribed() {
        Plant plant({SmallController(NAD)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("31"));
        PatientWaits(session);
        session.RunBackup();
        QCOMPARE(session.Row(NAD)->BackupStatus, int(bsComplete));
        QVERIFY2(Replace(ProgramBackupFileName(NAD), Kind::NamedPipe), std::strerror(errno));
        WorkflowContext& context = session.Main().Context();
        context.fSelectedParts.Kernel = true;
        context.fSelectedParts.Program = false;
        context.fSelectedParts.Data = {false, false, false};

        const AnswerBoxes boxes;
        Session::ConfirmWhenShown();
        session.Main().findChild<QAction*>(QStringLiteral("acVerify"))->trigger();
        QCOMPARE(boxes.Texts(), QStringList());
        const TNodeData* row = session.Row(NAD);
        QCOMPARE(row->CompareStatus, int(cmpIdentical));
        QCOMPARE(row->BackupStatus, int(erReadingProgramFile));
        QCOMPARE(session.Main().StatusLED(), int(ledRed));
    }

    // A backup over a data file that is not what it seems (the ignore flags are taken from the current
    // data file): it reads no such thing, goes through, and the thing is the previous generation.
    void backupOverTheFile_data() { AddKindRows(false); }
    void backupOverTheFile() {
        QFETCH(int, part);
        QFETCH(int, kind);
        Plant plant({SmallController(NAD)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("31"));
        PatientWaits(session);
        session.RunBackup();
        const QString name = BackupFileNameOf(NAD, static_cast<TBackupPart>(part));
        const QByteArray before = ReadFile(name);
        QVERIFY2(Replace(name, static_cast<Kind>(kind)), std::strerror(errno));
        {
            const test::MemoryMeasure measure(MemoryBound);
            session.RunBackup();
        }
        QCOMPARE(session.Row(NAD)->BackupStatus, int(bsComplete));
        QCOMPARE(ReadFile(name), before);
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(GenerationFileName(name, 1)).constData(), &info), 0);
        QVERIFY(!S_ISREG(info.st_mode) || info.st_size > off_t(BackupFileMaxSize(TBackupPart::Data)));
    }

    // The variable selection on a data file that is not what it seems says that the variables could not
    // be loaded, shows none and saves nothing.
    void variableSelectionOnTheFile_data() { AddKindRows(false); }
    void variableSelectionOnTheFile() {
        QFETCH(int, part);
        QFETCH(int, kind);
        Session session(QStringLiteral("31"));
        PatientWaits(session);
        const QString name = BackupFileNameOf(NAD, static_cast<TBackupPart>(part));
        QVERIFY2(Replace(name, static_cast<Kind>(kind)), std::strerror(errno));
        bool shown = false;
        bool canSave = true;
        int entries = -1;
        QTimer close;
        QObject::connect(&close, &QTimer::timeout, &close, [&] {
            if (fmSelectVars->isVisible() && QApplication::activeModalWidget() == fmSelectVars) {
                shown = true;
                canSave = fmSelectVars->Button2->isEnabled();
                entries = fmSelectVars->cbVars->count();
                fmSelectVars->Button1->click();
            }
        });
        close.start(0);
        const AnswerBoxes boxes;
        {
            const test::MemoryMeasure measure(MemoryBound);
            SelectVarsWorkflow(session.Main().Context()).acSelectVarsExecute(NAD);
        }
        QVERIFY(shown);
        QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("Error loading variables!")});
        QVERIFY(!canSave);
        QCOMPARE(entries, 0);
    }

    // Describing a row's files fails for want of memory while the kernel file is read: the description
    // of the row ends as the row's failure with the kernel file's code, and nothing escapes.
    void aFailureWhileDescribingTheFilesIsTheRowsFailure() {
        Plant plant({SmallController(NAD)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("31"));
        PatientWaits(session);
        session.RunBackup();
        TNodeData& row = *session.Row(NAD);
        QCOMPARE(row.BackupStatus, int(bsComplete));
        // A kernel file larger than what may be taken while it is described; the others small.
        const QByteArray kernel = ReadFile(KernelBackupFileName(NAD)) + QByteArray(200 * 1024, '\0');
        {
            QFile file(KernelBackupFileName(NAD));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(kernel);
        }
        bool described = true;
        {
            const test::MemoryMeasure measure(100 * 1024);
            described = BuildBackupHint(session.Main().Tree(), row);
        }
        QVERIFY(!described);
        QCOMPARE(row.BackupStatus, int(erReadingKernelFile));
        QVERIFY2(row.BackupHint.contains(QStringLiteral("Kernel\r\n  Error reading kernel file\r\n")),
                 qPrintable(row.BackupHint));
        QVERIFY2(row.BackupHint.contains(QStringLiteral("Program\r\n  Created: ")),
                 qPrintable(row.BackupHint));
        // With memory, the same files are described.
        QVERIFY(BuildBackupHint(session.Main().Tree(), row));
    }
};

TORVI_E2E_TEST_MAIN(HostileBackupFilesTest)
#include "test_HostileBackupFiles.moc"
