/*
 * Finds, loads, checks and describes the kernel, program and data backup files of a controller.
 * LoadBackupFile reads a file into a memory stream under a size bound for its part and sorts the
 * result into an outcome. LoadFailureCode turns that outcome into the part's error code. The check
 * functions load a file, test its header or parse its tags, and report each result to the tree
 * model through BackupFailed or FileChecked. DescribeBackupFiles builds the three-section hint
 * text and a status, which BuildBackupHint hands to the tree.
 */
#include "BackupFiles.h"

#include "ControllerInfo.h"
#include "ControllerTreeModel.h"
#include "MemoryStream.h"
#include "NodeData.h"
#include "hCodeMemory.h"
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

namespace {

const QString CRLF = QStringLiteral("\r\n");

// Gives the file's time from FileAgeDT as "yyyy-MM-dd hh:mm:ss"; an invalid time shows
// InvalidDateText instead.
QString CreatedLine(const QString& FileName) {
    const QDateTime time = FileAgeDT(FileName);
    const QString text = time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                        : QString::fromLatin1(InvalidDateText);
    return QStringLiteral("  Created: ") + text;
}

QString FileSizeLine(const QString& FileName) {
    return QStringLiteral("  File size: %1 bytes").arg(GetFileSize(FileName));
}

// Keeps the program-file bound exactly 16 bytes above ProgramChecksumMaxBytes, so changing one
// constant without the other stops the build.
static_assert(ProgramFileMaxSize == ProgramChecksumMaxBytes + 16);

} // namespace

// Encodes the name in the local file-system encoding for the POSIX calls below.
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

// The generation is zero-padded to three digits, so "12 data.xml" with 1 becomes "12
// data.xml.001".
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
    // Reached only for a value outside the enum; the empty name then opens nothing.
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
    // A value outside the enum gets bound 0, so any non-empty file loads as TooLarge.
    return 0;
}

// Only ENOENT at open counts as Missing; any other open failure is Unreadable. Content is replaced
// only on Loaded, so on any failure the caller's stream keeps what it held.
TFileLoad LoadBackupFile(const QString& FileName, TBackupPart Part, TMemoryStream& Content) {
    const std::size_t limit = BackupFileMaxSize(Part);
    // Opened without waiting: a named pipe gives an open at once (and is then refused), never a wait for
    // a writer.
    const int fd = ::open(LocalName(FileName).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
            // A full buffer doubles but never beyond limit+1. If the file grew past the bound, the
            // buffer fills to 4097 and the next pass reports TooLarge.
            if (size == bytes.size()) {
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
        // Trims the extra byte and any unused space, so the stream holds exactly the bytes read.
        bytes.resize(size);
    }
    ::close(fd);
    if (outcome == TFileLoad::Loaded) {
        Content.Clear();
        Content.Bytes() = std::move(bytes);
    }
    return outcome;
}

// A path that is not a regular file reports the part's reading error, and an oversized file
// reports its invalid-file error. Any part other than kernel or program uses the data codes, whose
// reading error is erLoadingXml.
int LoadFailureCode(TBackupPart Part, TFileLoad Outcome) {
    struct Codes {
        int Missing;
        int Unreadable;
        int Invalid;
    };
    static constexpr Codes kernel{erKernelFileMissing, erReadingKernelFile, erInvalidKernelFile};
    static constexpr Codes program{erProgramFileMissing, erReadingProgramFile, erInvalidProgramFile};
    static constexpr Codes data{erDataFileMissing, erLoadingXml, erInvalidDataFile};
    const Codes& codes = Part == TBackupPart::Kernel ? kernel : Part == TBackupPart::Program ? program : data;
    switch (Outcome) {
    case TFileLoad::Loaded:
        return 0;
    case TFileLoad::Missing:
        return codes.Missing;
    case TFileLoad::NotAFile:
    case TFileLoad::Unreadable:
        return codes.Unreadable;
    case TFileLoad::TooLarge:
        return codes.Invalid;
    }
    return codes.Unreadable;
}

// Marks the row failed with the part's code when the load fails, so callers only need to stop.
bool LoadBackupFile(ControllerTreeModel& Tree, TNodeData& Row, TBackupPart Part, TMemoryStream& Content) {
    const TFileLoad outcome = LoadBackupFile(BackupFileNameOf(Row.NAD(), Part), Part, Content);
    if (outcome != TFileLoad::Loaded) {
        Tree.BackupFailed(Row, LoadFailureCode(Part, outcome));
        return false;
    }
    return true;
}

namespace {

// The view is taken over the stream's bytes with no copy, so it must not outlive Content or any
// change to it.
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

// SettleBeforeReading is called with the NAD before any file is opened. Force tests all three
// parts whatever Parts says. Each later part is tested only after the earlier one passed, so
// DataTags is left untouched when kernel or program fails.
bool CheckBackupFiles(ControllerTreeModel& Tree, TNodeData& Row, const TSelectedParts& Parts, bool Force,
                      TTagVarList* DataTags) {
    SettleBeforeReading(Row.NAD());
    bool ok = true;
    if (Parts.Kernel || Force) {
        ok = CheckKernelFile(Tree, Row);
    }
    if (ok && (Parts.Program || Force)) {
        ok = CheckProgramFile(Tree, Row);
    }
    if (ok && (Parts.Data.Any() || Force)) {
        ok = CheckDataFile(Tree, Row, DataTags);
    }
    return ok;
}

namespace {

// The test of a kernel or program file: it loads, and begins with a header of its kind (else Invalid); a
// failure while it is read or described gives Unreadable.
bool CheckImageFile(ControllerTreeModel& Tree, TNodeData& Row, TBackupPart Part) {
    const bool kernel = Part == TBackupPart::Kernel;
    const QString name = BackupFileNameOf(Row.NAD(), Part);
    try {
        TMemoryStream stream;
        // On failure the overload has already reported the part's load code, so nothing more is
        // reported here.
        if (!LoadBackupFile(Tree, Row, Part, stream)) {
            return false;
        }
        // A file that loads but lacks the header of its kind fails as invalid rather than
        // unreadable.
        if (!(kernel ? HasKernelHeader(stream) : HasCodeHeader(stream))) {
            Tree.BackupFailed(Row, kernel ? erInvalidKernelFile : erInvalidProgramFile);
            return false;
        }
        Tree.FileChecked(Row, kernel ? QStringLiteral("Kernel") : QStringLiteral("Program"), QString(),
                         kernel ? KernelFileInfo(stream, name) : ProgramFileInfo(stream, name));
        return true;
    } catch (const std::exception&) {
        Tree.BackupFailed(Row, kernel ? erReadingKernelFile : erReadingProgramFile);
        return false;
    }
}

} // namespace

bool CheckKernelFile(ControllerTreeModel& Tree, TNodeData& Row) {
    return CheckImageFile(Tree, Row, TBackupPart::Kernel);
}

bool CheckProgramFile(ControllerTreeModel& Tree, TNodeData& Row) {
    return CheckImageFile(Tree, Row, TBackupPart::Program);
}

bool CheckDataFile(ControllerTreeModel& Tree, TNodeData& Row, TTagVarList* Tags) {
    try {
        // A file that is there but does not load (unreadable, no regular file, too large) gives no
        // variables, as one without variables or damaged among its records: it holds no usable data.
        TMemoryStream content;
        // Only a missing file gets its own code; every other load failure falls through and is
        // reported as invalid below.
        const TFileLoad loaded = LoadBackupFile(DataBackupFileName(Row.NAD()), TBackupPart::Data, content);
        if (loaded == TFileLoad::Missing) {
            Tree.BackupFailed(Row, erDataFileMissing);
            return false;
        }
        TTagVarList read;
        TTagVarList& tags = Tags != nullptr ? *Tags : read;
        // The list is emptied before parsing, so tags from an earlier call do not survive in a
        // caller's list.
        tags.Clear();
        // The parse runs only on a loaded file; a readable file with zero variables still fails as
        // invalid.
        const bool whole = loaded == TFileLoad::Loaded && ReadDataFileTags(content, tags);
        if (!whole || tags.Count() == 0) {
            Tree.BackupFailed(Row, erInvalidDataFile);
            return false;
        }
        Tree.FileChecked(Row, QStringLiteral("Data"), QStringLiteral("  "),
                         QStringLiteral("%1 variables").arg(tags.Count()));
        return true;
    } catch (const std::exception&) {
        Tree.BackupFailed(Row, erLoadingXml);
        return false;
    }
}

QString KernelFileInfo(const TMemoryStream& Stream, const QString& FileName) {
    TKernelHeader header{};
    ReadKernelHeaderFromStream(Stream, header);
    QString text;
    // An empty FileName gives only the header text, with no time line.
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
        // Unlike the kernel, the program description also states the file size.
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

TBackupDescription DescribeBackupFiles(int NAD) {
    TBackupDescription files;
    // A file that is there but cannot be described (it does not load, or describing it fails, e.g. for want
    // of memory) is described by the text of its code, which the row's backup status takes.
    const auto failed = [&files](int Code) {
        files.Status = Code;
        files.Described = false;
        QString text;
        ErrorText(Code, text);
        return QStringLiteral("  ") + text;
    };
    const auto describe = [&](TBackupPart Part) -> QString {
        const QString name = BackupFileNameOf(NAD, Part);
        try {
            TMemoryStream content;
            // The data file is only tested for existence; its description needs just the name, so
            // its content is never loaded here.
            const TFileLoad loaded = !FileExists(name)           ? TFileLoad::Missing
                                     : Part == TBackupPart::Data ? TFileLoad::Loaded
                                                                 : LoadBackupFile(name, Part, content);
            if (loaded == TFileLoad::Missing) {
                // A missing file sets bsMissing but leaves Described as it was; only failed clears
                // it.
                files.Status = bsMissing;
                return FileMissingText;
            }
            if (loaded != TFileLoad::Loaded) {
                return failed(LoadFailureCode(Part, loaded));
            }
            switch (Part) {
            case TBackupPart::Kernel:
                return KernelFileInfo(content, name);
            case TBackupPart::Program:
                return ProgramFileInfo(content, name);
            case TBackupPart::Data:
                return DataFileInfo(name);
            }
            return {};
        } catch (const std::exception&) {
            // An exception is reported with the part's reading code, as an unreadable load would
            // be.
            return failed(LoadFailureCode(Part, TFileLoad::Unreadable));
        }
    };
    const QString kernelText = describe(TBackupPart::Kernel);
    const QString programText = describe(TBackupPart::Program);
    const QString dataText = describe(TBackupPart::Data);
    // Each section is a title line, then its text, with separator lines between the sections.
    try {
        files.Hint = QStringLiteral("Kernel") + CRLF + kernelText + CRLF + BackupHintSeparator + CRLF +
                     QStringLiteral("Program") + CRLF + programText + CRLF + BackupHintSeparator + CRLF +
                     QStringLiteral("Data") + CRLF + dataText;
    } catch (const std::exception&) {
        // If building the text throws, the hint is left empty and the status becomes erUnknown.
        files.Hint.clear();
        failed(erUnknown);
    }
    return files;
}

// Returns false when any part could not be described; a missing file alone still counts as
// described.
bool BuildBackupHint(ControllerTreeModel& Tree, TNodeData& Row) {
    const TBackupDescription files = DescribeBackupFiles(Row.NAD());
    Tree.SetBackupDescription(Row, files);
    return files.Described;
}

} // namespace torvi
