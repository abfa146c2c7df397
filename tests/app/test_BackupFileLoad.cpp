// Reading a backup file: only a regular file no larger than its part allows is taken, whatever the name
// stands for (a sparse file of gigabytes, a link to an endless device, a named pipe, a folder, a socket),
// at once and without taking more memory than the bound; each refusal gives the file's code.
//
// Every allocation of this program is counted: a read without a bound fails with std::bad_alloc at the
// test's bound instead of taking the machine's memory.

#include "AppTest.h"
#include "BackupFileChecks.h"
#include "MemoryMeasure.h"
#include "MemoryStream.h"
#include "StatusCodes.h"
#include "uTagVars.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>

using namespace torvi;

namespace {

// What a name stands for.
enum class Kind {
    Bound,        // a regular file exactly as large as the part allows
    OverBound,    // one byte larger
    Sparse3GB,    // a sparse file of 3 GB
    LinkToZero,   // a symbolic link to /dev/zero
    NamedPipe,    // a named pipe nobody writes
    Folder,       // a folder
    Socket,       // a socket file
    DanglingLink, // a symbolic link to nothing
    LinkToFile,   // a symbolic link to a whole file of the part
};

const char* KindName(Kind What) {
    switch (What) {
    case Kind::Bound:
        return "as large as allowed";
    case Kind::OverBound:
        return "one byte over";
    case Kind::Sparse3GB:
        return "3 GB sparse file";
    case Kind::LinkToZero:
        return "link to /dev/zero";
    case Kind::NamedPipe:
        return "named pipe";
    case Kind::Folder:
        return "folder";
    case Kind::Socket:
        return "socket";
    case Kind::DanglingLink:
        return "link to nothing";
    case Kind::LinkToFile:
        return "link to a file";
    }
    return "";
}

// A sparse regular file of Size bytes.
bool MakeSparseFile(const QByteArray& Name, std::uint64_t Size) {
    const int fd = ::open(Name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::ftruncate(fd, static_cast<off_t>(Size)) == 0;
    ::close(fd);
    return ok;
}

// Puts a thing of the kind under Name; the socket stays bound while Socket lives.
bool Make(Kind What, const QByteArray& Name, std::size_t Bound, int& Socket) {
    switch (What) {
    case Kind::Bound:
        return MakeSparseFile(Name, Bound);
    case Kind::OverBound:
        return MakeSparseFile(Name, Bound + 1);
    case Kind::Sparse3GB:
        return MakeSparseFile(Name, 3ULL * 1024 * 1024 * 1024);
    case Kind::LinkToZero:
        return ::symlink("/dev/zero", Name.constData()) == 0;
    case Kind::NamedPipe:
        return ::mkfifo(Name.constData(), 0644) == 0;
    case Kind::Folder:
        return ::mkdir(Name.constData(), 0755) == 0;
    case Kind::Socket: {
        Socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, Name.constData(), sizeof address.sun_path - 1);
        return Socket >= 0 &&
               ::bind(Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    case Kind::DanglingLink:
        return ::symlink("nothing here", Name.constData()) == 0;
    case Kind::LinkToFile:
        return MakeSparseFile(Name + ".real", 4096) && ::symlink(Name + ".real", Name.constData()) == 0;
    }
    return false;
}

} // namespace

class TestBackupFileLoad : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(fFolder.isValid());
        fPrevious = QDir::currentPath();
        QVERIFY(QDir::setCurrent(fFolder.path()));
    }
    void cleanup() {
        QDir::setCurrent(fPrevious);
        QDir(fFolder.path()).removeRecursively();
        QDir().mkpath(fFolder.path());
    }

    void OnlyRegularFilesWithinTheBoundAreRead_data() {
        QTest::addColumn<int>("part");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("code");
        struct PartCodes {
            TBackupPart Part;
            const char* Name;
            int Missing;
            int Unreadable;
            int Invalid;
        };
        const PartCodes parts[] = {
            {TBackupPart::Kernel, "kernel", -10, -21, -22},
            {TBackupPart::Program, "program", -11, -23, -24},
            {TBackupPart::Data, "data", -12, -20, -25},
        };
        for (const PartCodes& part : parts) {
            const auto row = [&](Kind What, TFileLoad Outcome, int Code) {
                QTest::addRow("%s: %s", part.Name, KindName(What))
                    << int(part.Part) << int(What) << int(Outcome) << Code;
            };
            row(Kind::Bound, TFileLoad::Loaded, 0);
            row(Kind::LinkToFile, TFileLoad::Loaded, 0);
            row(Kind::OverBound, TFileLoad::TooLarge, part.Invalid);
            row(Kind::Sparse3GB, TFileLoad::TooLarge, part.Invalid);
            row(Kind::LinkToZero, TFileLoad::NotAFile, part.Unreadable);
            row(Kind::NamedPipe, TFileLoad::NotAFile, part.Unreadable);
            row(Kind::Folder, TFileLoad::NotAFile, part.Unreadable);
            row(Kind::Socket, TFileLoad::Unreadable, part.Unreadable);
            row(Kind::DanglingLink, TFileLoad::Missing, part.Missing);
        }
    }

    void OnlyRegularFilesWithinTheBoundAreRead() {
        QFETCH(int, part);
        QFETCH(int, kind);
        QFETCH(int, outcome);
        QFETCH(int, code);
        const auto which = static_cast<TBackupPart>(part);
        const auto what = static_cast<Kind>(kind);
        const QString name = BackupFileNameOf(7, which);
        int socket = -1;
        QVERIFY2(Make(what, QFile::encodeName(name), BackupFileMaxSize(which), socket), std::strerror(errno));

        TMemoryStream content;
        TFileLoad loaded = TFileLoad::Unreadable;
        std::size_t peak = 0;
        QElapsedTimer timer;
        timer.start();
        {
            // The bound plus room for the reader's own needs; a read without a bound fails here.
            const test::MemoryMeasure measure(BackupFileMaxSize(which) + 4 * 1024 * 1024);
            loaded = LoadBackupFile(name, which, content);
            peak = measure.Peak();
        }
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (socket >= 0) {
            ::close(socket);
        }
        qInfo("%s: %.3f ms, %zu bytes of memory at the peak", QTest::currentDataTag(), elapsed, peak);

        QCOMPARE(int(loaded), outcome);
        QCOMPARE(LoadFailureCode(which, loaded), code);
        if (loaded == TFileLoad::Loaded) {
            QCOMPARE(content.Size(), what == Kind::Bound ? BackupFileMaxSize(which) : std::size_t(4096));
        } else {
            QCOMPARE(content.Size(), std::size_t(0));
        }
    }

    // The bounds are those of what a valid image can be: a kernel as long as the code memory that 16-bit
    // page numbers reach from its start at 64 KB, a program whose checksum covers at most 0xE0000 bytes
    // behind its 16-byte header, and a generous bound for the data file.
    void TheBoundsOfTheParts() {
        QCOMPARE(BackupFileMaxSize(TBackupPart::Kernel), std::size_t(16711680));
        QCOMPARE(BackupFileMaxSize(TBackupPart::Program), std::size_t(917520));
        QCOMPARE(BackupFileMaxSize(TBackupPart::Data), std::size_t(64 * 1024 * 1024));
    }

    // The content of a data file that loaded reads as the data file it is.
    void ADataFileThatLoadedReadsAsTags() {
        const QByteArray xml =
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<data>\r\n  <var>\r\n"
            "    <name>c7.Level</name>\r\n    <value>12</value>\r\n  </var>\r\n</data>\r\n";
        QFile file(DataBackupFileName(7));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(xml);
        file.close();
        TMemoryStream content;
        QCOMPARE(int(LoadBackupFile(DataBackupFileName(7), TBackupPart::Data, content)),
                 int(TFileLoad::Loaded));
        TTagVarList tags;
        QVERIFY(ReadDataFileTags(content, tags));
        QCOMPARE(tags.Count(), 1);
    }

    // A controller's files taken as one backup: while the snapshot lives, every read of them gives them as
    // they were when it was taken (a file replaced, one removed, one made meanwhile); the files of another
    // controller are read as they are. Once it goes, the files are read as they are now.
    void ASnapshotGivesTheFilesAsTheyWereWhenTaken() {
        const auto write = [](const QString& Name, const QByteArray& Bytes) {
            QFile file(Name);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(Bytes), Bytes.size());
        };
        write(KernelBackupFileName(7), "kernel taken");
        write(ProgramBackupFileName(7), "program taken");
        write(KernelBackupFileName(8), "kernel of 8");
        std::optional<TBackupFilesSnapshot> snapshot(std::in_place, 7);
        QVERIFY(snapshot->Locked());
        write(KernelBackupFileName(7), "kernel after");
        QVERIFY(QFile::remove(ProgramBackupFileName(7)));
        write(DataBackupFileName(7), "data after");
        write(KernelBackupFileName(8), "kernel of 8 after");

        struct Read {
            QString Name;
            TBackupPart Part;
            TFileLoad During;
            QByteArray DuringBytes;
            TFileLoad After;
            QByteArray AfterBytes;
        };
        const Read reads[] = {
            {KernelBackupFileName(7), TBackupPart::Kernel, TFileLoad::Loaded, "kernel taken",
             TFileLoad::Loaded, "kernel after"},
            {ProgramBackupFileName(7),
             TBackupPart::Program,
             TFileLoad::Loaded,
             "program taken",
             TFileLoad::Missing,
             {}},
            {DataBackupFileName(7),
             TBackupPart::Data,
             TFileLoad::Missing,
             {},
             TFileLoad::Loaded,
             "data after"},
            {KernelBackupFileName(8), TBackupPart::Kernel, TFileLoad::Loaded, "kernel of 8 after",
             TFileLoad::Loaded, "kernel of 8 after"},
        };
        for (const bool during : {true, false}) {
            if (!during) {
                snapshot.reset();
            }
            for (const Read& read : reads) {
                TMemoryStream content;
                const TFileLoad outcome = LoadBackupFile(read.Name, read.Part, content);
                const QByteArray bytes(reinterpret_cast<const char*>(content.Data()),
                                       static_cast<qsizetype>(content.Bytes().size()));
                QVERIFY2(outcome == (during ? read.During : read.After), qPrintable(read.Name));
                QCOMPARE(bytes, during ? read.DuringBytes : read.AfterBytes);
            }
        }
    }

private:
    QTemporaryDir fFolder;
    QString fPrevious;
};

TORVI_APP_TEST_MAIN(TestBackupFileLoad)
#include "test_BackupFileLoad.moc"
