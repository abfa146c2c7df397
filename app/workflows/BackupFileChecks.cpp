// The checks of a row's backup files: each file of the chosen parts loaded and tested, and the files
// described in the hint of the row's backup-status cell.

#include "BackupFileChecks.h"

#include "ControllerInfo.h"
#include "ControllerTreeModel.h"
#include "MemoryStream.h"
#include "NodeData.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uFileUtils.h"
#include "uTagVars.h"

#include <exception>

#include <QDateTime>

namespace torvi {

namespace {

const QString CRLF = QStringLiteral("\r\n");

QString CreatedLine(const QString& FileName) {
    // The file's modification time, to the second, or InvalidDateText when FileAgeDT gives no
    // valid time, for instance for a file that is gone.
    const QDateTime time = FileAgeDT(FileName);
    const QString text = time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                        : QString::fromLatin1(InvalidDateText);
    return QStringLiteral("  Created: ") + text;
}

QString FileSizeLine(const QString& FileName) {
    return QStringLiteral("  File size: %1 bytes").arg(GetFileSize(FileName));
}

// A number in upper-case hexadecimal digits, at least Digits of them.
QString Hex(std::uint64_t Value, int Digits = 4) {
    // rightJustified pads but never cuts: 0x1a2b gives "0x1A2B", 5 gives "0x0005", and 0x12345
    // with 4 digits stays "0x12345".
    return QStringLiteral("0x") +
           QString::number(Value, 16).toUpper().rightJustified(Digits, QLatin1Char('0'));
}

} // namespace

QString KernelFaultText(const TImageTest& Test) {
    // Found and Expected are read by the kind of fault: byte counts for Length, checksums shown in
    // hex for Checksum; any other fault gives the generic line.
    switch (Test.Fault) {
    case TImageFault::Header:
        return QStringLiteral("Kernel file: no valid kernel header");
    case TImageFault::Length:
        return QStringLiteral("Kernel file: %1 bytes instead of %2").arg(Test.Found).arg(Test.Expected);
    case TImageFault::Checksum:
        return QStringLiteral("Kernel file: checksum %1, its header says %2")
            .arg(Hex(Test.Found), Hex(Test.Expected));
    default:
        return QStringLiteral("Kernel file: not a kernel image");
    }
}

QString ProgramFaultText(const TImageTest& Test) {
    switch (Test.Fault) {
    case TImageFault::Header:
        return QStringLiteral("Program file: its header holds no program");
    case TImageFault::Length:
        // A program shorter than its code is known to be cut short, though not by how much when its files
        // lie beyond the cut.
        if (Test.Found < Test.Expected) {
            return QStringLiteral("Program file: cut short, %1 of at least %2 bytes")
                .arg(Test.Found)
                .arg(Test.Expected);
        }
        return QStringLiteral("Program file: %1 bytes instead of %2").arg(Test.Found).arg(Test.Expected);
    case TImageFault::Checksum:
        return QStringLiteral("Program file: checksum %1, its header says %2")
            .arg(Hex(Test.Found), Hex(Test.Expected));
    case TImageFault::FileTable:
        // Here Expected holds the table's offset and Found the program's end, both shown with at
        // least five hex digits.
        return QStringLiteral("Program file: its file table at %1 lies outside the program at %2")
            .arg(Hex(Test.Expected, 5), Hex(Test.Found, 5));
    default:
        return QStringLiteral("Program file: not a program image");
    }
}

int LoadFailureCode(TBackupPart Part, TFileLoad Outcome) {
    struct Codes {
        int Missing;
        int Unreadable;
        int Invalid;
    };
    static constexpr Codes kernel{erKernelFileMissing, erReadingKernelFile, erInvalidKernelFile};
    static constexpr Codes program{erProgramFileMissing, erReadingProgramFile, erInvalidProgramFile};
    static constexpr Codes data{erDataFileMissing, erLoadingXml, erInvalidDataFile};
    // Any part other than Kernel and Program takes the data codes. For example Program with
    // TooLarge gives erInvalidProgramFile, and Data with Unreadable gives erLoadingXml.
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
    // Reached only for an outcome outside the listed ones, which counts as unreadable.
    return codes.Unreadable;
}

bool LoadBackupFile(ControllerTreeModel& Tree, TNodeData& Row, TBackupPart Part, TMemoryStream& Content) {
    // Forwards to the overload that loads by file name, and turns its outcome into the row's code
    // through LoadFailureCode.
    const TFileLoad outcome = LoadBackupFile(BackupFileNameOf(Row.NAD(), Part), Part, Content);
    if (outcome != TFileLoad::Loaded) {
        Tree.BackupFailed(Row, LoadFailureCode(Part, outcome));
        return false;
    }
    return true;
}

bool CheckBackupFiles(ControllerTreeModel& Tree, TNodeData& Row, const TSelectedParts& Parts, bool Force,
                      TTagVarList* DataTags, TNoData NoData) {
    // Called for the row's address before any of its files is read.
    SettleBeforeReading(Row.NAD());
    bool ok = true;
    // The checks stop at the first failure, so later parts are neither tested nor added to the
    // hint. With only Program chosen and Force false, the kernel is skipped, the program is
    // tested, and the data file is skipped unless some class of variables is chosen.
    if (Parts.Kernel || Force) {
        ok = CheckKernelFile(Tree, Row);
    }
    if (ok && (Parts.Program || Force)) {
        ok = CheckProgramFile(Tree, Row);
    }
    if (ok && (Parts.Data.Any() || Force)) {
        ok = CheckDataFile(Tree, Row, DataTags, NoData);
    }
    return ok;
}

namespace {

// The test of a kernel or program file: it loads, and begins with a header of its kind (else Invalid); a
// failure while it is read or described gives Unreadable.
bool CheckImageFile(ControllerTreeModel& Tree, TNodeData& Row, TBackupPart Part) {
    const bool kernel = Part == TBackupPart::Kernel;
    const QString name = BackupFileNameOf(Row.NAD(), Part);
    // Any exception from loading, the header test or the description lands in the catch below and
    // gives the reading code of the part.
    try {
        TMemoryStream stream;
        if (!LoadBackupFile(Tree, Row, Part, stream)) {
            return false;
        }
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

bool CheckDataFile(ControllerTreeModel& Tree, TNodeData& Row, TTagVarList* Tags, TNoData NoData) {
    try {
        // A file that is there but does not load (unreadable, no regular file, too large) gives no
        // variables, as one damaged among its records: it holds no usable data. A whole file without
        // variables is reported unless NoData accepts it.
        TTagVarList read;
        // Without Tags the tags go to a local list and are dropped; clearing first makes a reused
        // list hold only this file's tags.
        TTagVarList& tags = Tags != nullptr ? *Tags : read;
        tags.Clear();
        const TDataFileRead file = ReadDataFile(DataBackupFileName(Row.NAD()), tags);
        // Only a missing file is caught here; the other load failures come back as a file that is
        // not whole and give erInvalidDataFile below.
        if (file.Load == TFileLoad::Missing) {
            Tree.BackupFailed(Row, erDataFileMissing);
            return false;
        }
        if (file.ReadError) {
            // A read error stored in the result is rethrown so the catch below gives it
            // erLoadingXml, the same code as an exception from ReadDataFile itself.
            std::rethrow_exception(file.ReadError);
        }
        // A whole file with no variables fails with erInvalidDataFile under Reported; under
        // Accepted it passes and the hint reads "0 variables".
        if (!file.Whole || (tags.Count() == 0 && NoData == TNoData::Reported)) {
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
    // The header starts zeroed so any fields the read leaves unset show as zeros in the
    // description.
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
        // Unlike the kernel description, the program description also gives the file's size.
        text = CreatedLine(FileName) + CRLF + FileSizeLine(FileName) + CRLF;
    }
    return text + ProgramInfoText(header);
}

QString DataFileInfo(const QString& FileName) {
    // The data file's content is not read here, only its time and size; an empty name gives an
    // empty text.
    if (FileName.isEmpty()) {
        return {};
    }
    return CreatedLine(FileName) + CRLF + FileSizeLine(FileName);
}

TBackupDescription DescribeBackupFiles(int NAD) {
    // Each file is described independently, so a failure in one does not stop the others. Status
    // is set each time a file is missing or fails, so the last one wins: a missing kernel followed
    // by an unreadable program leaves the program's code.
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
            // The data file is only checked for existence, never loaded, so it can be reported
            // only as missing or described by its time and size.
            const TFileLoad loaded = !FileExists(name)           ? TFileLoad::Missing
                                     : Part == TBackupPart::Data ? TFileLoad::Loaded
                                                                 : LoadBackupFile(name, Part, content);
            if (loaded == TFileLoad::Missing) {
                files.Status = bsMissing;
                // A missing file sets the status but leaves Described as it was, so
                // BuildBackupHint still returns true for it.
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
            // A part outside the three gives an empty text.
            return {};
        } catch (const std::exception&) {
            return failed(LoadFailureCode(Part, TFileLoad::Unreadable));
        }
    };
    const QString kernelText = describe(TBackupPart::Kernel);
    const QString programText = describe(TBackupPart::Program);
    const QString dataText = describe(TBackupPart::Data);
    // When building the hint throws, the hint is left empty and the status becomes erUnknown; the
    // text failed returns is dropped.
    try {
        files.Hint = QStringLiteral("Kernel") + CRLF + kernelText + CRLF + BackupHintSeparator + CRLF +
                     QStringLiteral("Program") + CRLF + programText + CRLF + BackupHintSeparator + CRLF +
                     QStringLiteral("Data") + CRLF + dataText;
    } catch (const std::exception&) {
        files.Hint.clear();
        failed(erUnknown);
    }
    return files;
}

bool BuildBackupHint(ControllerTreeModel& Tree, TNodeData& Row) {
    const TBackupDescription files = DescribeBackupFiles(Row.NAD());
    Tree.SetBackupDescription(Row, files);
    // The row gets the whole description, including its status, before the result is returned.
    return files.Described;
}

} // namespace torvi
