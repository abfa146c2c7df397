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
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QFile>
#include <QFileInfo>

namespace torvi {

namespace {

const QString CRLF = QStringLiteral("\r\n");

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

TBackupParts TBackupParts::SelectedIn(const WorkflowContext& Context) {
    TBackupParts parts;
    parts.Kernel = Context.fKernelSelected;
    parts.Program = Context.fProgramSelected;
    parts.Data = TDataClasses::ChosenIn(Context).Any();
    return parts;
}

bool CheckBackupFiles(TNodeData& Row, const TBackupParts& Parts, bool Force, TTagVarList* DataTags) {
    SettleBeforeReading(Row.NAD());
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
