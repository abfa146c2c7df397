// The verify of the ticked controllers against their backup files.

#include "VerifyWorkflow.h"

#include "BackupFileChecks.h"
#include "BackupFiles.h"
#include "CommProgress.h"
#include "ControllerTreeModel.h"
#include "MemoryStream.h"
#include "NodeData.h"
#include "WorkflowContext.h"
#include "WriteVarList.h"
#include "uCodeImages.h"
#include "uTagVars.h"
#include "uTorviVars.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace torvi {

VerifyWorkflow::VerifyWorkflow(WorkflowContext& Context)
    : fContext(Context), fInfo(Context), fParts(Context.fSelectedParts) {
}

void VerifyWorkflow::acVerifyExecute() {
    // The choice stays for later actions.
    if (!fContext.Host().ChooseVerifyParts(fContext.fSelectedParts)) {
        return;
    }

    // The cancel flags are cleared when the run ends.
    VerifyAll();
}

void VerifyWorkflow::VerifyAll() {
    fParts = fContext.fSelectedParts;
    fContext.Host().SetStatusLED(ledGray);
    // The progress handler is hooked up until the verify ends, whatever way; then the progress is hidden
    // and the cancel flags cleared.
    TransferRun run(fContext);

    bool allOk = true;
    fContext.ForEachTickedRow([&](TNodeData& row) {
        const bool ok = VerifyRow(run, &row);
        allOk = allOk && ok;
    });

    // After a Cancel the light stays gray.
    if (!fContext.StopRequested()) {
        fContext.Host().SetStatusLED(allOk ? ledGreen : ledRed);
    }
}

bool VerifyWorkflow::VerifyRow(TransferRun& Run, TNodeData* Row) {
    ControllerTreeModel& tree = fContext.Tree();
    Run.BeginRow(*Row, colCompareStatus);

    // The chosen backup files are tested, then the controller is reached and described for the chosen
    // parts. After a Cancel no controller is contacted any more. Every file read for the row comes from
    // one backup, also when another copy of the program backs the controller up meanwhile.
    const TBackupFilesSnapshot files(Row->NAD());
    bool ok = CheckBackupFiles(tree, *Row, fParts, false, &fDataTags);
    fDataTagsRead = ok && fParts.Data.Any();
    if (ok) {
        ok = !fContext.StopRequested() && fInfo.ReadPLCInfo(Row, false);
    }
    if (ok) {
        ok = VerifyKernel(Row) && VerifyProgram(Row) && VerifyData(Row);
    }

    fDataTagsRead = false;
    fDataTags.Clear();

    const bool stopped = fContext.StopRequested();
    if (!stopped && !BuildBackupHint(tree, *Row)) {
        // A backup file that cannot be described fails the row, as the file's test would.
        ok = false;
    }
    tree.EndVerify(*Row, stopped);
    tree.Repaint();
    return ok;
}

bool VerifyWorkflow::VerifyKernel(TNodeData* Row) {
    if (!fParts.Kernel) {
        return true;
    }
    TCommunicator& comm = *fContext.TorviComm;
    ControllerTreeModel& tree = fContext.Tree();
    fContext.fProgressPercentage = 0;
    TMemoryStream device;
    TMemoryStream saved;

    // The file first, then the controller.
    bool ok = LoadBackupFile(tree, *Row, TBackupPart::Kernel, saved);
    if (ok) {
        ok = comm.Connect();
        if (!ok) {
            fContext.TransferFailed(*Row);
        }
    }
    if (ok) {
        ok = ShowPartProgress(piKernel, QStringLiteral("Reading kernel from Torvi %1").arg(Row->NAD())) &&
             comm.ReadKernel(device);
        if (!ok) {
            fContext.TransferFailed(*Row);
        }
    }
    if (ok) {
        if (CompareKernelImages(device, saved)) {
            tree.Compared(*Row, cmpIdentical, QStringLiteral("Kernels are identical"));
        } else {
            tree.Compared(*Row, cmpDifferent, QStringLiteral("Kernels are different"));
            ok = false;
        }
    }
    // Every failure of the kernel part shows as a difference.
    if (!ok) {
        tree.Compared(*Row, cmpDifferent);
    }
    return ok;
}

bool VerifyWorkflow::VerifyProgram(TNodeData* Row) {
    if (!fParts.Program) {
        return true;
    }
    TCommunicator& comm = *fContext.TorviComm;
    ControllerTreeModel& tree = fContext.Tree();
    fContext.fProgressPercentage = 0;
    TMemoryStream device;
    TMemoryStream saved;

    // The controller first (with its file system), then the file. A failure other than a difference
    // leaves the comparison unfinished: its status goes back to running, which the end of the row turns
    // into idle, also when the kernel part found the kernels identical before.
    bool ok = ShowPartProgress(piProgram, QStringLiteral("Reading program from Torvi %1").arg(Row->NAD())) &&
              comm.ReadProgram(device, true);
    if (!ok) {
        fContext.TransferFailed(*Row);
    }
    if (ok) {
        ok = LoadBackupFile(tree, *Row, TBackupPart::Program, saved);
    }
    if (!ok) {
        tree.Compared(*Row, cmpRunning);
    }
    if (ok) {
        if (CompareProgramImages(device, saved)) {
            tree.Compared(*Row, cmpIdentical, QStringLiteral("Programs are identical"));
        } else {
            tree.Compared(*Row, cmpDifferent, QStringLiteral("Programs are different"));
            ok = false;
        }
    }
    return ok;
}

bool VerifyWorkflow::VerifyData(TNodeData* Row) {
    const TDataClasses classes = fParts.Data;
    if (!classes.Any()) {
        return true;
    }
    TCommunicator& comm = *fContext.TorviComm;
    ControllerTreeModel& tree = fContext.Tree();
    fContext.fProgressPercentage = 0;
    const QString fileName = DataBackupFileName(Row->NAD());

    bool ok = ShowPartProgress(piData, QStringLiteral("Reading data from Torvi %1").arg(Row->NAD()));
    if (!ok) {
        fContext.TransferFailed(*Row);
    }
    if (ok && !FileExists(fileName)) {
        ok = false;
        tree.BackupFailed(*Row, erDataFileMissing);
    }
    // The controller's variables from its allocation list; a list that does not parse is reported as
    // the backup reports it.
    std::unique_ptr<TTorviVarList> alcVars;
    if (ok) {
        const TAlcRead read = fInfo.ReadAlcVars(alcVars);
        ok = read == TAlcRead::Read;
        if (read == TAlcRead::NotRead || read == TAlcRead::NoVariables) {
            fContext.TransferFailed(*Row);
        } else if (read == TAlcRead::Unparsable) {
            tree.ControllerFailed(*Row, erParsingAlc);
        }
    }
    // The tags as the row's file test read them moments ago, else read here. A file that cannot be read
    // whole (unreadable, malformed, damaged among its records) fails as one that does not load: a part of
    // it would show its other variables as new and compare nothing.
    TTagVarList ownTags;
    TTagVarList& tags = fDataTagsRead ? fDataTags : ownTags;
    if (ok && !fDataTagsRead) {
        const TDataFileRead file = ReadDataFile(fileName, ownTags);
        ok = file.Whole && !file.ReadError;
        if (!ok) {
            tree.BackupFailed(*Row, file.Load == TFileLoad::Missing ? erDataFileMissing : erLoadingXml);
        }
    }
    if (ok) {
        tree.Compared(*Row, cmpIdentical);
        const std::unique_ptr<TTorviVarList> vars =
            BuildWriteVarList(tags, *alcVars, classes, Row->NameLists);
        const auto count = [Row](int List) { return Row->NameList(List).size(); };
        const auto taken = count(EENameList) + count(RetentiveNameList) + count(OtherNameList);
        tree.AddCompareLine(
            *Row, QStringLiteral("Variables: %1 (%2 EE, %3 retentive, %4 other)\r\nMissing: %5\r\nNew: %6")
                      .arg(taken)
                      .arg(count(EENameList))
                      .arg(count(RetentiveNameList))
                      .arg(count(OtherNameList))
                      .arg(count(MissingNameList))
                      .arg(count(NewNameList)));
        if (vars != nullptr && vars->Count() > 0) {
            ok = comm.ReadVars(vars.get());
            if (!ok) {
                fContext.TransferFailed(*Row);
            }
        }
        if (ok && vars != nullptr) {
            // Each value as the data backup writes it, against the text the file holds.
            for (const TTorviVar* var : *vars) {
                const std::string name = var->FullName();
                const TTagVar* tag = tags.GetByNameWithArrayIndex(name);
                if (tag == nullptr) {
                    tree.Compared(*Row, cmpDifferent,
                                  QString::fromStdString(name) + QStringLiteral(" missing"));
                } else if (!DataValueTextEquals(*var, tag->WriteValue())) {
                    tree.Compared(*Row, cmpDifferent,
                                  QString::fromStdString(name) + QStringLiteral(" has different value"));
                }
            }
        }
    }
    if (!ok) {
        tree.Compared(*Row, cmpDifferent);
    }
    if (Row->CompareStatus == cmpIdentical) {
        tree.AddCompareLine(*Row, QStringLiteral("Data values are identical"));
    }
    return ok;
}

bool VerifyWorkflow::ShowPartProgress(TProgressInfo Part, const QString& Caption) {
    if (fContext.StopRequested()) {
        return false;
    }
    fContext.Host().ShowProgress(Part, fParts, QStringLiteral("Check"), Caption);
    return true;
}

} // namespace torvi
