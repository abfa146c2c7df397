// The backup store: the names of the backup files and their generations, and the bounded loader through
// which every backup file is read.

#include "BackupFiles.h"

#include "MemoryStream.h"
#include "uCodeImages.h"
#include "uFileUtils.h"
#include "uTagVars.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QFile>
#include <QFileInfo>

namespace torvi {

// The program files' bound: the program checksum's reach behind the short header.
static_assert(KernelFileMaxSize == KernelImageMaxSize);
static_assert(ProgramFileMaxSize == ProgramChecksumMaxBytes + 16);

// Converts to the bytes the POSIX calls in LoadFile take; QFile::encodeName uses the local file
// name encoding.
std::string LocalName(const QString& FileName) {
    return QFile::encodeName(FileName).toStdString();
}

bool FileExists(const QString& FileName) {
    return QFileInfo::exists(FileName);
}

QString KernelBackupFileName(int NAD) {
    return BackupFileName(NAD, "kernel", "bin");
}

QString ProgramBackupFileName(int NAD) {
    return BackupFileName(NAD, "program", "bin");
}

QString DataBackupFileName(int NAD) {
    return BackupFileName(NAD, "data", "xml");
}

// The width of three with zero fill gives generation 1 the suffix ".001" and 12 the suffix ".012";
// a number above 999 keeps all its digits.
QString GenerationFileName(const QString& FileName, int Generation) {
    return FileName + QStringLiteral(".%1").arg(Generation, 3, 10, QLatin1Char('0'));
}

QString BackupFileNameOf(int NAD, TBackupPart Part) {
    switch (Part) {
    case TBackupPart::Kernel:
        return KernelBackupFileName(NAD);
    case TBackupPart::Program:
        return ProgramBackupFileName(NAD);
    case TBackupPart::Data:
        return DataBackupFileName(NAD);
    }
    // Reached only by a Part outside the three enumerators, which then gets an empty name.
    return {};
}

std::size_t BackupFileMaxSize(TBackupPart Part) {
    switch (Part) {
    case TBackupPart::Kernel:
        return KernelFileMaxSize;
    case TBackupPart::Program:
        return ProgramFileMaxSize;
    case TBackupPart::Data:
        return DataFileMaxSize;
    }
    // A bound of 0 lets LoadFile take only an empty file: a 0-byte file gets a 1-byte buffer, and
    // the first read returns 0.
    return 0;
}

namespace {

// The snapshots that live, the newest last.
std::vector<const TBackupFilesSnapshot*>& LiveSnapshots() {
    static std::vector<const TBackupFilesSnapshot*> snapshots;
    return snapshots;
}

TFileLoad LoadFile(const QString& FileName, TBackupPart Part, TMemoryStream& Content);

} // namespace

// The newest snapshot is asked first, so it shadows an older one that holds the same name. A
// snapshot that holds the name answers with its recorded outcome, Missing included, and the disk
// is not read.
TFileLoad LoadBackupFile(const QString& FileName, TBackupPart Part, TMemoryStream& Content) {
    const auto& snapshots = LiveSnapshots();
    for (auto snapshot = snapshots.crbegin(); snapshot != snapshots.crend(); ++snapshot) {
        TFileLoad outcome = TFileLoad::Missing;
        if ((*snapshot)->Find(FileName, outcome, Content)) {
            return outcome;
        }
    }
    return LoadFile(FileName, Part, Content);
}

// Settling changes files, and such changes wait for readers (TBackupFolderChange), so it runs
// before this reading's shared lock is taken.
TBackupFilesSnapshot::TBackupFilesSnapshot(int NAD) {
    SettleBeforeReading(NAD);
    // The lock is held only while the three files load; the copies outlive it.
    const TBackupFolderReading reading;
    fLocked = reading.Locked();
    for (const TBackupPart part : {TBackupPart::Kernel, TBackupPart::Program, TBackupPart::Data}) {
        TCopy copy;
        copy.FileName = BackupFileNameOf(NAD, part);
        TMemoryStream content;
        copy.Outcome = LoadFile(copy.FileName, part, content);
        if (copy.Outcome == TFileLoad::Loaded) {
            // Only a loaded file keeps bytes; every other outcome is kept with empty Bytes.
            copy.Bytes = std::move(content.Bytes());
        }
        fCopies.push_back(std::move(copy));
    }
    // Registered only after all three copies are taken, so LoadBackupFile never sees a half-filled
    // snapshot.
    LiveSnapshots().push_back(this);
}

TBackupFilesSnapshot::~TBackupFilesSnapshot() {
    auto& snapshots = LiveSnapshots();
    // Erase-remove takes this pointer out wherever it lies, so snapshots may end in any order.
    snapshots.erase(std::remove(snapshots.begin(), snapshots.end(), this), snapshots.end());
}

// Names are compared exactly as given, so another spelling of the same file (such as "./5
// data.xml") is not matched and is read from disk.
bool TBackupFilesSnapshot::Find(const QString& FileName, TFileLoad& Outcome, TMemoryStream& Content) const {
    for (const TCopy& copy : fCopies) {
        if (copy.FileName == FileName) {
            Outcome = copy.Outcome;
            if (Outcome == TFileLoad::Loaded) {
                Content.Clear();
                // The bytes are copied, not moved, so the snapshot can answer the same name again.
                Content.Bytes() = copy.Bytes;
            }
            return true;
        }
    }
    return false;
}

namespace {

TFileLoad LoadFile(const QString& FileName, TBackupPart Part, TMemoryStream& Content) {
    const std::size_t limit = BackupFileMaxSize(Part);
    // Opened without waiting: a named pipe gives an open at once (and is then refused), never a wait for
    // a writer.
    const int fd = ::open(LocalName(FileName).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // open follows links, so a link that leads nowhere also fails with ENOENT and counts as
    // Missing.
    if (fd < 0) {
        return errno == ENOENT ? TFileLoad::Missing : TFileLoad::Unreadable;
    }
    struct stat info {};
    TFileLoad outcome = TFileLoad::Loaded;
    if (::fstat(fd, &info) != 0) {
        outcome = TFileLoad::Unreadable;
    } else if (!S_ISREG(info.st_mode)) {
        outcome = TFileLoad::NotAFile;
    } else if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > limit) {
        outcome = TFileLoad::TooLarge;
    }
    std::vector<std::uint8_t> bytes;
    if (outcome == TFileLoad::Loaded) {
        // One byte more than the file has now: a file that grew meanwhile shows, and at most one byte
        // more than the bound is ever read.
        bytes.resize(std::min(static_cast<std::size_t>(info.st_size), limit) + 1);
        std::size_t size = 0;
        for (;;) {
            if (size == bytes.size()) {
                // The buffer is full at limit + 1 bytes only when the file holds more than the
                // bound, and nothing more is read.
                if (size > limit) {
                    outcome = TFileLoad::TooLarge;
                    break;
                }
                bytes.resize(std::min(size * 2, limit + 1));
            }
            const ssize_t count = ::read(fd, bytes.data() + size, bytes.size() - size);
            if (count > 0) {
                size += static_cast<std::size_t>(count);
            } else if (count == 0) {
                break;
            } else if (errno != EINTR) {
                outcome = TFileLoad::Unreadable;
                break;
            }
        }
        if (outcome == TFileLoad::Loaded && size > limit) {
            outcome = TFileLoad::TooLarge;
        }
        // The buffer is trimmed to the bytes actually read.
        bytes.resize(size);
    }
    ::close(fd);
    if (outcome == TFileLoad::Loaded) {
        // On every outcome but Loaded, Content keeps what it held before.
        Content.Clear();
        Content.Bytes() = std::move(bytes);
    }
    return outcome;
}

} // namespace

namespace {

// The view borrows Content's bytes without copying, so it is valid only while Content stays
// unchanged.
std::string_view TextOf(const TMemoryStream& Content) {
    return {reinterpret_cast<const char*>(Content.Data()), Content.Bytes().size()};
}

} // namespace

bool ReadDataFileTags(const TMemoryStream& Content, TTagVarList& Tags) {
    return Tags.LoadFromXMLBytes(TextOf(Content));
}

bool ReadDataFileTags(const TMemoryStream& Content, TTagVarList& Tags, TDataFileFault& Fault) {
    return Tags.LoadFromXMLBytes(TextOf(Content), Fault);
}

TDataFileRead ReadDataFile(const QString& FileName, TTagVarList& Tags, TDataFileFault* Fault) {
    TDataFileRead read;
    TMemoryStream content;
    // LoadBackupFile runs outside the try below, so an exception it throws passes to the caller. A
    // failed load returns with Whole false and no ReadError.
    read.Load = LoadBackupFile(FileName, TBackupPart::Data, content);
    if (read.Load != TFileLoad::Loaded) {
        return read;
    }
    try {
        // The overload with Fault is chosen only when the caller asked for it.
        read.Whole =
            Fault != nullptr ? ReadDataFileTags(content, Tags, *Fault) : ReadDataFileTags(content, Tags);
    } catch (const std::exception&) {
        // A std::exception thrown while the records are parsed is kept for the caller, and Whole
        // stays false.
        read.ReadError = std::current_exception();
    }
    return read;
}

} // namespace torvi
