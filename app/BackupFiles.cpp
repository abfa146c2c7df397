#include "BackupFiles.h"

#include "ControllerInfo.h"
#include "MemoryStream.h"
#include "NodeData.h"
#include "WorkflowContext.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uFileUtils.h"
#include "uTagVars.h"

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include <QFile>
#include <QFileInfo>

namespace torvi {

namespace {

const QString CRLF = QStringLiteral("\r\n");

std::string LocalName(const QString& FileName) {
    return QFile::encodeName(FileName).toStdString();
}

bool FileExists(const QString& FileName) {
    return QFileInfo::exists(FileName);
}

// Renames From to To unless To exists already.
void MoveFile(const QString& From, const QString& To) {
    if (FileExists(To)) {
        return;
    }
    std::error_code error;
    std::filesystem::rename(LocalName(From), LocalName(To), error);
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

bool RotateBackupFile(const QString& FileName) {
    try {
        for (int generation = BackupGenerations; generation >= 1; --generation) {
            const QString older = GenerationFileName(FileName, generation);
            if (!FileExists(older)) {
                continue;
            }
            if (generation < BackupGenerations) {
                MoveFile(older, GenerationFileName(FileName, generation + 1));
            } else {
                QFile::remove(older);
            }
        }
        MoveFile(FileName, GenerationFileName(FileName, 1));
    } catch (const std::exception&) {
        return false;
    }
    // A current file that is still there (".001" could not be freed, the folder refuses the move) would
    // be replaced by the new backup, and the previous backup with it.
    return !FileExists(FileName);
}

bool RotateBackupFiles(int NAD) {
    return RotateBackupFile(KernelBackupFileName(NAD)) && RotateBackupFile(ProgramBackupFileName(NAD)) &&
           RotateBackupFile(DataBackupFileName(NAD));
}

TBackupParts TBackupParts::SelectedIn(const WorkflowContext& Context) {
    TBackupParts parts;
    parts.Kernel = Context.fKernelSelected;
    parts.Program = Context.fProgramSelected;
    parts.Data = Context.fDataEESelected || Context.fDataRetentiveSelected || Context.fDataOtherSelected;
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
        if (!stream.LoadFromFile(LocalName(name))) {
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
        if (!stream.LoadFromFile(LocalName(name))) {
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
        TTagVarList read;
        TTagVarList& tags = Tags != nullptr ? *Tags : read;
        tags.Clear();
        tags.LoadFromXML(LocalName(name));
        if (tags.Count() == 0) {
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
    const int NAD = Row.NAD();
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
            content.LoadFromFile(LocalName(name));
            return info(content, name);
        };
    };
    const QString kernelText = describe(KernelBackupFileName(NAD), imageInfo(&KernelFileInfo));
    const QString programText = describe(ProgramBackupFileName(NAD), imageInfo(&ProgramFileInfo));
    const QString dataText = describe(DataBackupFileName(NAD), &DataFileInfo);
    Row.BackupHint = QStringLiteral("Kernel") + CRLF + kernelText + CRLF + BackupHintSeparator + CRLF +
                     QStringLiteral("Program") + CRLF + programText + CRLF + BackupHintSeparator + CRLF +
                     QStringLiteral("Data") + CRLF + dataText;
}

} // namespace torvi
