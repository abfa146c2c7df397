#include "BackupFiles.h"

#include "ControllerInfo.h"
#include "MemoryStream.h"
#include "NodeData.h"
#include "WorkflowContext.h"
#include "WriteVarList.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uFileUtils.h"
#include "uTagVars.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace torvi {

namespace {

const QString CRLF = QStringLiteral("\r\n");

// The block size of the writes to a temporary backup file.
constexpr std::size_t WriteBlockSize = 16 * 1024;
// Every so many bytes of a temporary backup file the disk is told to start writing what came so far, and
// the caller's BetweenBlocks runs.
constexpr std::size_t WritebackBlockSize = 256 * 1024;

// Reads the whole file into Stream, as TMemoryStream::LoadFromFile does (false only when the file cannot
// be opened; a read that fails midway keeps what was read), in a few large reads.
bool LoadWholeFile(TMemoryStream& Stream, const QString& FileName) {
    const int fd = ::open(LocalName(FileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    constexpr std::size_t Chunk = 256 * 1024;
    std::size_t size = 0;
    for (;;) {
        if (bytes.size() < size + Chunk) {
            bytes.resize(std::max(bytes.capacity(), size + Chunk));
        }
        const ssize_t count = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (count > 0) {
            size += static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    bytes.resize(size);
    Stream.Clear();
    Stream.Bytes() = std::move(bytes);
    return true;
}

TBackupWriteGate& WriteGate() {
    static TBackupWriteGate gate;
    return gate;
}

// True when a directory entry of that name exists (also a dangling link).
bool NameExists(const std::string& Name) {
    struct stat info {};
    return ::lstat(Name.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& Name) {
    struct stat info {};
    return ::lstat(Name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Renames From to To unless a file of that name exists; false when nothing was renamed.
bool RenameNoReplace(const std::string& From, const std::string& To) {
    if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without an exclusive rename.
    return !NameExists(To) && std::rename(From.c_str(), To.c_str()) == 0;
}

// Flushes the renames in Folder to disk.
void SyncFolder(const QString& Folder) {
    const int fd = ::open(LocalName(Folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The pattern of the temporary names beside a backup file (the six characters of mkstemp).
const char* const TemporarySuffix = ".tmp-XXXXXX";

QString CreatedLine(const QString& FileName) {
    const QDateTime time = FileAgeDT(FileName);
    const QString text = time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                        : QString::fromLatin1(InvalidDateText);
    return QStringLiteral("  Created: ") + text;
}

QString FileSizeLine(const QString& FileName) {
    return QStringLiteral("  File size: %1 bytes").arg(GetFileSize(FileName));
}

// Appends Title and Text to the backup-status hint, after the check separator when the hint holds text.
void AppendFileDescription(TNodeData& Row, const QString& Title, const QString& Prefix, const QString& Text) {
    if (!Row.BackupHint.isEmpty()) {
        AppendLine(Row.BackupHint, QString(), BackupCheckSeparator);
    }
    AppendLine(Row.BackupHint, QString(), Title);
    AppendLine(Row.BackupHint, Prefix, Text);
}

} // namespace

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

QString GenerationFileName(const QString& FileName, int Generation) {
    return FileName + QStringLiteral(".%1").arg(Generation, 3, 10, QLatin1Char('0'));
}

namespace {

// A file written whole under a temporary name and still open, its writing to disk started but not yet
// awaited.
struct TUnsyncedFile {
    std::string Name;
    int Descriptor = -1;
};

// Writes Size bytes under a temporary name beside FileName; Descriptor -1 (nothing left behind) when it
// could not.
TUnsyncedFile WriteUnsynced(const QString& FileName, const void* Data, std::size_t Size,
                            const std::function<void()>& BetweenBlocks) {
    std::string name = LocalName(FileName) + TemporarySuffix;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const auto* bytes = static_cast<const char*>(Data);
    const TBackupWriteGate& gate = WriteGate();
    std::size_t written = 0;
    // Bytes whose writing to disk was started.
    std::size_t flushed = 0;
    bool ok = true;
    while (ok && written < Size) {
        if (gate && !gate(FileName, written)) {
            ok = false;
            break;
        }
        const ssize_t count = ::write(fd, bytes + written, std::min(WriteBlockSize, Size - written));
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            ok = false;
        }
        if (ok && written < Size && written - flushed >= WritebackBlockSize) {
            // The disk starts writing what came so far while the rest comes, so that the flush finds
            // little left to write; the flush still makes the whole file durable. (Awaiting each block
            // here instead would take one disk round trip per block.)
            ::sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(written - flushed),
                              SYNC_FILE_RANGE_WRITE);
            flushed = written;
            if (BetweenBlocks) {
                BetweenBlocks();
            }
        }
    }
    if (ok && written > flushed) {
        ::sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(written - flushed),
                          SYNC_FILE_RANGE_WRITE);
    }
    ok = ok && ::fchmod(fd, 0644) == 0;
    if (!ok) {
        ::close(fd);
        ::unlink(name.c_str());
        return {};
    }
    return {std::move(name), fd};
}

// Waits until the file is on disk and closes it; false (and the file removed) when either failed.
bool SyncAndClose(TUnsyncedFile& File) {
    bool ok = ::fsync(File.Descriptor) == 0;
    ok = ::close(File.Descriptor) == 0 && ok;
    File.Descriptor = -1;
    if (!ok) {
        ::unlink(File.Name.c_str());
    }
    return ok;
}

} // namespace

QString WriteTemporaryFile(const QString& FileName, const void* Data, std::size_t Size,
                           const std::function<void()>& BetweenBlocks) {
    TUnsyncedFile file = WriteUnsynced(FileName, Data, Size, BetweenBlocks);
    if (file.Descriptor < 0 || !SyncAndClose(file)) {
        return {};
    }
    return QFile::decodeName(QByteArray::fromStdString(file.Name));
}

bool IsTemporaryBackupFile(const QString& Name, int NAD) {
    static const QRegularExpression pattern(
        QStringLiteral("^(-?\\d+) (kernel\\.bin|program\\.bin|data\\.xml)\\.tmp-[A-Za-z0-9]{6}$"));
    const QRegularExpressionMatch match = pattern.match(Name);
    return match.hasMatch() && match.captured(1) == QString::number(NAD);
}

void RemoveTemporaryBackupFiles(int NAD) {
    const QDir folder = QDir::current();
    const QStringList names =
        folder.entryList({QStringLiteral("%1 *.tmp-*").arg(NAD)}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (IsTemporaryBackupFile(name, NAD)) {
            ::unlink(LocalName(folder.filePath(name)).c_str());
        }
    }
}

bool ReplaceBackupFiles(const std::vector<TNewBackupFile>& Files) {
    // The moves made so far, to be undone in reverse order when one fails.
    enum class Kind {
        Rename,  // From was renamed to To, which did not exist
        Link,    // To was made as a second name of From
        Replace, // From was renamed to To, replacing the file there, which lives on under Previous
    };
    struct Move {
        Kind How;
        std::string From;
        std::string To;
        std::string Previous;
    };
    std::vector<Move> moves;
    std::vector<std::string> setAside;
    const auto rename = [&moves](const std::string& From, const std::string& To) {
        if (!RenameNoReplace(From, To)) {
            return false;
        }
        moves.push_back({Kind::Rename, From, To, {}});
        return true;
    };
    // Sets the oldest generation aside under a temporary name of the file, so that it can come back.
    const auto setOldestAside = [&](const std::string& Oldest, const QString& FileName) {
        if (IsDirectory(Oldest)) {
            return false;
        }
        std::string aside = LocalName(FileName) + TemporarySuffix;
        const int fd = ::mkostemp(aside.data(), O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        if (std::rename(Oldest.c_str(), aside.c_str()) != 0) {
            ::unlink(aside.c_str());
            return false;
        }
        moves.push_back({Kind::Rename, Oldest, aside, {}});
        setAside.push_back(aside);
        return true;
    };
    // The current file becomes ".001" and the new file takes its name. Where the file system allows, the
    // current file first gets ".001" as a second name and the new file then replaces it in one rename, so
    // that the name never lacks a file, even for a process killed in between.
    const auto replaceCurrent = [&](const std::string& Current, const std::string& First,
                                    const std::string& Temporary) {
        if (Temporary.empty()) {
            return !NameExists(Current) || rename(Current, First);
        }
        if (NameExists(Current) && !IsDirectory(Current) && ::link(Current.c_str(), First.c_str()) == 0) {
            moves.push_back({Kind::Link, Current, First, {}});
            if (std::rename(Temporary.c_str(), Current.c_str()) != 0) {
                return false;
            }
            moves.push_back({Kind::Replace, Temporary, Current, First});
            return true;
        }
        return (!NameExists(Current) || rename(Current, First)) && rename(Temporary, Current);
    };

    bool ok = true;
    for (const TNewBackupFile& file : Files) {
        const std::string oldest = LocalName(GenerationFileName(file.FileName, BackupGenerations));
        ok = !NameExists(oldest) || setOldestAside(oldest, file.FileName);
        for (int generation = BackupGenerations - 1; ok && generation >= 1; --generation) {
            const std::string older = LocalName(GenerationFileName(file.FileName, generation));
            if (NameExists(older)) {
                ok = rename(older, LocalName(GenerationFileName(file.FileName, generation + 1)));
            }
        }
        ok = ok && replaceCurrent(LocalName(file.FileName), LocalName(GenerationFileName(file.FileName, 1)),
                                  file.Temporary.isEmpty() ? std::string() : LocalName(file.Temporary));
        if (!ok) {
            break;
        }
    }
    if (!ok) {
        for (auto undo = moves.rbegin(); undo != moves.rend(); ++undo) {
            switch (undo->How) {
            case Kind::Rename:
                RenameNoReplace(undo->To, undo->From);
                break;
            case Kind::Link:
                ::unlink(undo->To.c_str());
                break;
            case Kind::Replace:
                if (RenameNoReplace(undo->To, undo->From)) {
                    ::link(undo->Previous.c_str(), undo->To.c_str());
                }
                break;
            }
        }
        return false;
    }
    for (const std::string& aside : setAside) {
        ::unlink(aside.c_str());
    }
    if (!Files.empty()) {
        SyncFolder(QFileInfo(Files.front().FileName).absolutePath());
    }
    return true;
}

bool RotateBackupFile(const QString& FileName) {
    return ReplaceBackupFiles({{FileName, QString()}});
}

bool RotateBackupFiles(int NAD) {
    return ReplaceBackupFiles({{KernelBackupFileName(NAD), QString()},
                               {ProgramBackupFileName(NAD), QString()},
                               {DataBackupFileName(NAD), QString()}});
}

TPendingBackup::~TPendingBackup() {
    Discard();
}

bool TPendingBackup::Write(const QString& FileName, const void* Data, std::size_t Size) {
    TUnsyncedFile file = WriteUnsynced(FileName, Data, Size, fBetweenBlocks);
    if (file.Descriptor < 0) {
        return false;
    }
    fFiles.push_back({FileName, QFile::decodeName(QByteArray::fromStdString(file.Name))});
    fDescriptors.push_back(file.Descriptor);
    return true;
}

bool TPendingBackup::Commit() {
    // The disk has been writing the files while the later parts were read; each is now awaited, and only
    // files that are whole on disk take the backup names.
    bool ok = true;
    for (std::size_t i = 0; i < fFiles.size(); ++i) {
        TUnsyncedFile file{LocalName(fFiles[i].Temporary), std::exchange(fDescriptors[i], -1)};
        ok = SyncAndClose(file) && ok;
    }
    ok = ok && ReplaceBackupFiles(fFiles);
    if (ok) {
        fFiles.clear();
    }
    Discard();
    return ok;
}

void TPendingBackup::Discard() {
    for (std::size_t i = 0; i < fFiles.size(); ++i) {
        if (fDescriptors[i] >= 0) {
            ::close(fDescriptors[i]);
        }
        ::unlink(LocalName(fFiles[i].Temporary).c_str());
    }
    fFiles.clear();
    fDescriptors.clear();
}

void SetBackupWriteGate(TBackupWriteGate Gate) {
    WriteGate() = std::move(Gate);
}

TBackupParts TBackupParts::SelectedIn(const WorkflowContext& Context) {
    TBackupParts parts;
    parts.Kernel = Context.fKernelSelected;
    parts.Program = Context.fProgramSelected;
    parts.Data = TDataClasses::ChosenIn(Context).Any();
    return parts;
}

bool CheckBackupFiles(TNodeData& Row, const TBackupParts& Parts, bool Force, TTagVarList* DataTags) {
    bool ok = true;
    if (Parts.Kernel || Force) {
        ok = CheckKernelFile(Row);
    }
    if (ok && (Parts.Program || Force)) {
        ok = CheckProgramFile(Row);
    }
    if (ok && (Parts.Data || Force)) {
        ok = CheckDataFile(Row, DataTags);
    }
    return ok;
}

bool CheckKernelFile(TNodeData& Row) {
    const QString name = KernelBackupFileName(Row.NAD());
    if (!FileExists(name)) {
        Row.BackupStatus = erKernelFileMissing;
        return false;
    }
    try {
        TMemoryStream stream;
        if (!LoadWholeFile(stream, name)) {
            Row.BackupStatus = erReadingKernelFile;
            return false;
        }
        if (!HasKernelHeader(stream)) {
            Row.BackupStatus = erInvalidKernelFile;
            return false;
        }
        AppendFileDescription(Row, QStringLiteral("Kernel"), QString(), KernelFileInfo(stream, name));
        return true;
    } catch (const std::exception&) {
        Row.BackupStatus = erReadingKernelFile;
        return false;
    }
}

bool CheckProgramFile(TNodeData& Row) {
    const QString name = ProgramBackupFileName(Row.NAD());
    if (!FileExists(name)) {
        Row.BackupStatus = erProgramFileMissing;
        return false;
    }
    try {
        TMemoryStream stream;
        if (!LoadWholeFile(stream, name)) {
            Row.BackupStatus = erReadingProgramFile;
            return false;
        }
        if (!HasCodeHeader(stream)) {
            Row.BackupStatus = erInvalidProgramFile;
            return false;
        }
        AppendFileDescription(Row, QStringLiteral("Program"), QString(), ProgramFileInfo(stream, name));
        return true;
    } catch (const std::exception&) {
        Row.BackupStatus = erReadingProgramFile;
        return false;
    }
}

bool CheckDataFile(TNodeData& Row, TTagVarList* Tags) {
    const QString name = DataBackupFileName(Row.NAD());
    if (!FileExists(name)) {
        Row.BackupStatus = erDataFileMissing;
        return false;
    }
    try {
        // A file without variables, or one damaged among its records, holds no usable data.
        TTagVarList read;
        TTagVarList& tags = Tags != nullptr ? *Tags : read;
        tags.Clear();
        const bool whole = tags.LoadFromXML(LocalName(name));
        if (!whole || tags.Count() == 0) {
            Row.BackupStatus = erInvalidDataFile;
            return false;
        }
        AppendFileDescription(Row, QStringLiteral("Data"), QStringLiteral("  "),
                              QStringLiteral("%1 variables").arg(tags.Count()));
        return true;
    } catch (const std::exception&) {
        Row.BackupStatus = erLoadingXml;
        return false;
    }
}

QString KernelFileInfo(const TMemoryStream& Stream, const QString& FileName) {
    TKernelHeader header{};
    ReadKernelHeaderFromStream(Stream, header);
    QString text;
    if (!FileName.isEmpty()) {
        text = CreatedLine(FileName) + CRLF;
    }
    return text + KernelInfoText(header);
}

QString ProgramFileInfo(const TMemoryStream& Stream, const QString& FileName) {
    TCodeHeader header{};
    ReadCodeHeaderFromStream(Stream, header);
    QString text;
    if (!FileName.isEmpty()) {
        text = CreatedLine(FileName) + CRLF + FileSizeLine(FileName) + CRLF;
    }
    return text + ProgramInfoText(header);
}

QString DataFileInfo(const QString& FileName) {
    if (FileName.isEmpty()) {
        return {};
    }
    return CreatedLine(FileName) + CRLF + FileSizeLine(FileName);
}

void BuildBackupHint(TNodeData& Row) {
    const int nad = Row.NAD();
    const auto describe = [&Row](const QString& name, auto&& info) {
        if (!FileExists(name)) {
            Row.BackupStatus = bsMissing;
            return FileMissingText;
        }
        return info(name);
    };
    const auto imageInfo = [](QString (*info)(const TMemoryStream&, const QString&)) {
        return [info](const QString& name) {
            TMemoryStream content;
            LoadWholeFile(content, name);
            return info(content, name);
        };
    };
    const QString kernelText = describe(KernelBackupFileName(nad), imageInfo(&KernelFileInfo));
    const QString programText = describe(ProgramBackupFileName(nad), imageInfo(&ProgramFileInfo));
    const QString dataText = describe(DataBackupFileName(nad), &DataFileInfo);
    Row.BackupHint = QStringLiteral("Kernel") + CRLF + kernelText + CRLF + BackupHintSeparator + CRLF +
                     QStringLiteral("Program") + CRLF + programText + CRLF + BackupHintSeparator + CRLF +
                     QStringLiteral("Data") + CRLF + dataText;
}

} // namespace torvi
