// The backup of the ticked controllers.

#include "BackupWorkflow.h"

#include "BackupFileChecks.h"
#include "CommProgress.h"
#include "ControllerTreeModel.h"
#include "DataRecordTest.h"
#include "MemoryStream.h"
#include "NodeData.h"
#include "WorkflowContext.h"
#include "WriteVarList.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uTagVars.h"
#include "uTorviVars.h"

#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace torvi {

namespace {

// Ignore flags of the earlier data file by name and index; the first record of a name counts.
std::unordered_map<std::string, bool> PreviousIgnoreFlags(const QString& FileName) {
    std::unordered_map<std::string, bool> flags;
    TTagVarList previous;
    const TDataFileRead file = ReadDataFile(FileName, previous);
    if (file.Load != TFileLoad::Loaded) {
        return flags;
    }
    if (file.ReadError) {
        std::rethrow_exception(file.ReadError);
    }
    flags.reserve(static_cast<std::size_t>(previous.Count()));
    for (const TTagVar* tag : previous) {
        flags.emplace(TagKey(*tag), tag->Ignore());
    }
    return flags;
}

} // namespace

void BackupWorkflow::acBackupExecute() {
    // Confirmation only: a backup always covers kernel, program and data.
    WorkflowHost& host = fContext.Host();
    if (!host.ConfirmBackup()) {
        return;
    }

    // One copy of the program writes the folder at a time.
    const auto folder = fContext.TakeBackupFolder();
    if (folder == nullptr) {
        return;
    }

    // The light goes gray, and the progress handler is hooked up until the backup ends, whatever way.
    host.SetStatusLED(ledGray);
    TransferRun run(fContext);
    // Large files are written in blocks, with the window's messages processed between them.
    fPending.SetBetweenBlocks([&host] { host.KeepResponsive(); });

    QStringList done;
    bool allOk = true;
    fContext.ForEachTickedRow([&](TNodeData& row) {
        const bool ok = BackupRow(run, &row);
        done << QString::number(row.NAD());
        allOk = allOk && ok;
    });

    // A backup that was not stopped: the controllers are known as backed up, and the light shows the result.
    if (!fContext.StopRequested()) {
        for (const QString& NAD : done) {
            if (!fContext.BackupTorviList.contains(NAD)) {
                fContext.BackupTorviList << NAD;
            }
            fContext.NewTorviList.removeOne(NAD);
        }
        host.SetStatusLED(allOk ? ledGreen : ledRed);
    }
}

bool BackupWorkflow::BackupRow(TransferRun& Run, TNodeData* Row) {
    ControllerTreeModel& tree = fContext.Tree();
    Run.BeginRow(*Row, colBackupStatus);
    // A commit of the controller's files that a killed backup left is carried through (or undone), and
    // files left under temporary names go; files that cannot be settled are not written.
    QString problem;
    const bool prepared = PrepareBackupFolder(Row->NAD(), &problem);

    bool ok = false;
    if (fContext.StopRequested()) {
        tree.LinkFailed(*Row, ecCanceled);
    } else if (!prepared) {
        tree.BackupFailed(*Row, erSavingBackup, problem);
    } else {
        ok = fInfo.ReadPLCInfo(Row, true);
        if (fContext.StopRequested()) {
            // Stopped while connecting: the files stay where they are.
            if (ok || Row->TorviStatus == tsIdle) {
                tree.LinkFailed(*Row, ecCanceled);
            }
            ok = false;
        }
    }
    // The three parts are read and written under temporary names; the backup files change only when all
    // three are complete and the user has not stopped the backup meanwhile.
    if (ok) {
        ok = SaveBackup(Row);
    }
    if (ok && fContext.StopRequested()) {
        tree.LinkFailed(*Row, ecCanceled);
        ok = false;
    }
    if (ok) {
        ok = fPending.Commit();
        if (!ok) {
            tree.BackupFailed(*Row, erSavingBackup, BackupFileProblem());
        }
    }
    fPending.Discard();
    if (ok) {
        // The three files are tested (kernel, program, data, until one fails), with the window's
        // messages processed between them.
        fContext.KeepWindowResponsive();
        ok = CheckKernelFile(tree, *Row);
        fContext.KeepWindowResponsive();
        ok = ok && CheckProgramFile(tree, *Row);
        fContext.KeepWindowResponsive();
        ok = ok && CheckDataFile(tree, *Row);
    }
    fContext.KeepWindowResponsive();
    // The row ends with the description of its files; a file that could not be described fails the row
    // with its code.
    const TBackupDescription files = DescribeBackupFiles(Row->NAD());
    tree.EndBackup(*Row, ok, files);
    tree.Repaint();
    return ok && files.Described;
}

bool BackupWorkflow::ShowPartProgress(TNodeData* Row, TProgressInfo Part, const QString& Caption) {
    if (fContext.StopRequested()) {
        fContext.Tree().LinkFailed(*Row, ecCanceled);
        return false;
    }
    fContext.fProgressPercentage = 0;
    fContext.Host().ShowProgress(Part, TSelectedParts::All(), QStringLiteral("Backup"), Caption);
    return true;
}

bool BackupWorkflow::SaveBackup(TNodeData* Row) {
    return SaveKernelBackup(Row) && SaveProgramBackup(Row) && SaveDataBackup(Row);
}

bool BackupWorkflow::SaveKernelBackup(TNodeData* Row) {
    TCommunicator& comm = *fContext.TorviComm;
    // The program of this controller lies where its kernel says: the program read is tested for there.
    fProgramHeaderAddress = 0;
    return SaveImageBackup(
        Row, piKernel, QStringLiteral("Saving kernel backup from Torvi %1").arg(Row->NAD()),
        TBackupPart::Kernel, [&comm](TMemoryStream& Stream) { return comm.ReadKernel(Stream); },
        [this](const TMemoryStream& Image) {
            const TImageTest test = TestKernelImage(Image);
            if (test.Passed()) {
                TKernelHeader header{};
                ReadKernelHeaderFromStream(Image, header);
                fProgramHeaderAddress = ProgramHeaderAddressOf(header);
            }
            return test;
        });
}

bool BackupWorkflow::SaveProgramBackup(TNodeData* Row) {
    TCommunicator& comm = *fContext.TorviComm;
    // Without a kernel read before it, the program lies where the controller says.
    if (fProgramHeaderAddress == 0) {
        fProgramHeaderAddress = static_cast<std::uint32_t>(comm.GetPlcHeaderAddr());
    }
    return SaveImageBackup(
        Row, piProgram, QStringLiteral("Saving program backup from Torvi %1").arg(Row->NAD()),
        TBackupPart::Program, [&comm](TMemoryStream& Stream) { return comm.ReadProgram(Stream, true); },
        [this](const TMemoryStream& Image) { return TestProgramImage(Image, fProgramHeaderAddress); });
}

bool BackupWorkflow::SaveImageBackup(TNodeData* Row, TProgressInfo Part, const QString& Caption,
                                     TBackupPart File, const std::function<bool(TMemoryStream&)>& Read,
                                     const std::function<TImageTest(const TMemoryStream&)>& Test) {
    if (!ShowPartProgress(Row, Part, Caption)) {
        return false;
    }
    TMemoryStream stream;
    bool ok = Read(stream);
    if (!ok) {
        fContext.TransferFailed(*Row);
    }
    // An image larger than its part's files may be would be refused by every later test of the file: it
    // does not take the place of the backup.
    if (ok && stream.Size() > BackupFileMaxSize(File)) {
        ok = false;
        fContext.Tree().BackupFailed(*Row, LoadFailureCode(File, TFileLoad::TooLarge));
    }
    // The image is tested as a restore tests it before writing it: a backup that restore would refuse
    // does not take the place of the current one, and the row says which test failed.
    if (ok) {
        const TImageTest test = Test(stream);
        if (!test.Passed()) {
            ok = false;
            const bool kernel = File == TBackupPart::Kernel;
            fContext.Tree().BackupFailed(*Row, kernel ? erInvalidKernelFile : erInvalidProgramFile);
            fContext.Tree().AddControllerLine(*Row,
                                              QStringLiteral("Nothing saved: ") +
                                                  (kernel ? KernelFaultText(test) : ProgramFaultText(test)));
        }
    }
    if (ok && !fPending.Write(BackupFileNameOf(Row->NAD(), File), stream.Data(), stream.Bytes().size())) {
        ok = false;
        fContext.Tree().BackupFailed(*Row, erSavingBackup, BackupFileProblem());
    }
    fContext.KeepWindowResponsive();
    return ok;
}

bool BackupWorkflow::SaveDataBackup(TNodeData* Row) {
    TCommunicator& comm = *fContext.TorviComm;
    ControllerTreeModel& tree = fContext.Tree();
    const int NAD = Row->NAD();
    if (!ShowPartProgress(Row, piData, QStringLiteral("Saving data backup from %1").arg(NAD))) {
        return false;
    }
    std::unique_ptr<TStringList> alcText;
    bool ok = comm.ReadAlc(alcText) && alcText != nullptr;
    if (!ok) {
        fContext.TransferFailed(*Row);
    }
    TTorviVarList variables;
    if (ok) {
        try {
            variables.LoadFromStr(*alcText, NAD, false);
        } catch (const std::exception&) {
            ok = false;
            tree.ControllerFailed(*Row, erParsingAlc);
        }
    }
    fContext.KeepWindowResponsive();
    if (ok && fContext.StopRequested()) {
        tree.LinkFailed(*Row, ecCanceled);
        ok = false;
    }
    if (ok) {
        ok = comm.ReadVars(&variables);
        if (!ok || fContext.StopRequested()) {
            fContext.TransferFailed(*Row);
            ok = false;
        }
    }
    if (ok) {
        const QString fileName = DataBackupFileName(NAD);
        try {
            TTagVarList tags;
            tags.LoadFromTorviVars(variables, NAD);
            fContext.KeepWindowResponsive();
            // The ignore flags the user set on the current backup (about to become ".001") carry over by
            // name and array index; a variable without an earlier record starts with the flag off.
            const auto previous = PreviousIgnoreFlags(fileName);
            fContext.KeepWindowResponsive();
            for (TTagVar* tag : tags) {
                const auto found = previous.find(TagKey(*tag));
                if (found != previous.end()) {
                    tag->SetIgnore(found->second);
                }
            }
            // A controller whose program has no global variables gets the file of no variables, which its
            // test after the backup reports ("Invalid data file or no data") and a restore accepts.
            const std::string bytes = tags.XmlBytes(NAD);
            // The file is tested as a restore of every class into this controller tests it before writing:
            // read whole, and each record it writes with a value that converts to its variable's type. A
            // file that restore would refuse does not take the place of the current one, and the row says
            // why.
            QString refusal;
            {
                TTagVarList written;
                std::vector<TDataFileFault> faults;
                if (!written.LoadFromXMLBytes(bytes, faults)) {
                    refusal = faults.empty() ? QStringLiteral("Data file: cannot be read whole")
                                             : DataFaultText(faults.back());
                } else {
                    refusal =
                        TestDataRecords(written, faults, &variables, TSelectedParts::All().Data).Refusal;
                }
            }
            fContext.KeepWindowResponsive();
            if (bytes.size() > BackupFileMaxSize(TBackupPart::Data)) {
                ok = false;
                tree.BackupFailed(*Row, LoadFailureCode(TBackupPart::Data, TFileLoad::TooLarge));
            } else if (!refusal.isEmpty()) {
                ok = false;
                tree.BackupFailed(*Row, erInvalidDataFile);
                tree.AddControllerLine(*Row, QStringLiteral("Nothing saved: ") + refusal);
            } else if (!fPending.Write(fileName, bytes.data(), bytes.size())) {
                ok = false;
                tree.BackupFailed(*Row, erSavingBackup, BackupFileProblem());
            }
        } catch (const std::exception& error) {
            ok = false;
            tree.BackupFailed(*Row, erSavingBackup,
                              QStringLiteral("%1: %2").arg(fileName, QString::fromLocal8Bit(error.what())));
        }
    }
    return ok;
}

} // namespace torvi
