// Restore and replace of controllers from their backup files.

#include "RestoreWorkflow.h"

#include "BackupFiles.h"
#include "CommProgress.h"
#include "ControllerTreeModel.h"
#include "MemoryStream.h"
#include "MessageBox.h"
#include "NodeData.h"
#include "WorkflowContext.h"
#include "WriteVarList.h"
#include "fMain.h"
#include "fReplaceOptions.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uFileUtils.h"
#include "uTagVars.h"
#include "uTorviVars.h"
#include "uZipFile.h"

#include <exception>
#include <memory>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

namespace torvi {

namespace {

// The variables a controller's program offers for the request to store its EE variables, and the
// values that make the request.
const char* const EEWriteMagicName = "ee_write_magic";
const char* const EEWriteReqName = "ee_write_req";
constexpr std::int32_t EEWriteMagic = 93353;
constexpr std::int32_t EEWriteRequest = 1;

// A copy of the variable, or null for none.
std::unique_ptr<TTorviVar> CopyOf(const TTorviVar* Var) {
    if (Var == nullptr) {
        return nullptr;
    }
    auto copy = std::make_unique<TTorviVar>();
    copy->Assign(Var);
    return copy;
}

// A network address typed or chosen in the dialog; 0 when the text is no decimal number.
int NADOf(const QString& Text) {
    bool ok = false;
    const int NAD = Text.trimmed().toInt(&ok, 10);
    return ok ? NAD : 0;
}

// The communicator is open for one run of the workflow and closed after it, whatever way it ends.
class OpenComm {
public:
    OpenComm(TCommunicator& Comm, const QString& EthAdapterID) : fComm(Comm) {
        fComm.Open(EthAdapterID.toStdString());
    }
    ~OpenComm() { fComm.Close(); }
    OpenComm(const OpenComm&) = delete;
    OpenComm& operator=(const OpenComm&) = delete;

private:
    TCommunicator& fComm;
};

} // namespace

TCommunicator& RestoreWorkflow::Comm() const {
    return *fContext.TorviComm;
}

void RestoreWorkflow::acRestoreExecute() {
    TfmReplaceOptions* options = fContext.ReplaceOptions();
    if (options == nullptr) {
        return;
    }
    // The backups of the current directory (each program file names its controller's address before its
    // first blank) and every row of the tree, to choose a replacement's source and target from.
    options->cbBackup->clear();
    options->cbTorvi->clear();
    if (const auto programs = ListFiles(QString(), QStringLiteral("* program.bin"))) {
        for (const QString& name : *programs) {
            options->cbBackup->addItem(name.section(QLatin1Char(' '), 0, 0));
        }
    }
    ControllerTreeModel& tree = fContext.Tree();
    for (int row = 0; row < tree.rowCount(); ++row) {
        options->cbTorvi->addItem(QString::number(tree.Node(row)->NAD()));
    }

    options->SetReplaceMode();
    // The choices stay for the next restore or verify, also when this one fails.
    if (!fContext.ChooseParts(*options)) {
        return;
    }
    if (options->rbRestore->isChecked()) {
        RestoreAll();
    } else {
        ReplaceDevice();
    }

    fContext.fOperationCanceled = false;
    if (TfmProgress* progress = fContext.Progress()) {
        progress->Canceled = false;
    }
}

void RestoreWorkflow::RestoreAll() {
    const OpenComm open(Comm(), fContext.EthAdapterID);
    const TransferRun run(fContext);
    fContext.SetStatusLED(ledGray);

    bool allOk = true;
    fContext.ForEachTickedRow(
        [&](TNodeData* row, int index) {
            const bool ok = RestoreRow(row, index);
            allOk = allOk && ok;
        },
        true);
    fContext.SetStatusLED(allOk ? ledGreen : ledRed);
}

bool RestoreWorkflow::RestoreRow(TNodeData* Row, int RowIndex) {
    ControllerTreeModel& tree = fContext.Tree();
    fContext.SetCurrentRow(Row, RowIndex, colTorviStatus);
    tree.ResetNode(Row);
    Row->TorviStatus = tsWriting;
    tree.UpdateNodeDisplay(Row);
    fInfo.PrepareComm(Row->NAD());

    bool ok = CheckBackupFiles(*Row, TBackupParts::SelectedIn(fContext), false);
    if (ok) {
        ok = Comm().Connect();
        if (!ok) {
            SetTransferError(Row);
        }
    }
    if (ok) {
        ok = RestoreKernel(Row) && RestoreProgram(Row) && RestoreData(Row);
    }
    if (ok) {
        ok = Comm().StartPLC();
        if (!ok) {
            SetTransferError(Row);
        }
    }
    if (ok) {
        ok = fInfo.ReadPLCInfo(Row, false);
    }
    if (ok) {
        Row->TorviStatus = tsAnswered;
    } else if (Row->TorviStatus == tsWriting) {
        Row->TorviStatus = tsIdle;
    }
    WorkflowContext::KeepWindowResponsive();
    BuildBackupHint(*Row);
    tree.UpdateNodeDisplay(Row);
    return ok;
}

void RestoreWorkflow::ReplaceDevice() {
    TfmReplaceOptions* options = fContext.ReplaceOptions();
    const int source = options != nullptr ? NADOf(options->cbBackup->currentText()) : 0;
    const int target = options != nullptr ? NADOf(options->cbTorvi->currentText()) : 0;

    const OpenComm open(Comm(), fContext.EthAdapterID);
    const TransferRun run(fContext);
    fContext.SetStatusLED(ledGray);
    fInfo.PrepareComm(target);

    ControllerTreeModel& tree = fContext.Tree();
    TNodeData* row = tree.FindNodeByNAD(target);
    TNodeData* sourceRow = tree.FindNodeByNAD(source);
    if (row == nullptr || sourceRow == nullptr) {
        // Nothing is written, and the light stays gray.
        MessageBox::Error(fContext.Window(), QStringLiteral("Specified Torvi and/or backup is missing!"));
        return;
    }
    WorkOn(row);
    fContext.fProgressPercentage = 0;
    tree.ResetNode(row);
    tree.ResetNode(sourceRow);
    row->TorviStatus = tsWriting;
    tree.UpdateNodeDisplay(row);
    tree.UpdateNodeDisplay(sourceRow);
    tree.Repaint();

    // The source's backup files must be whole. The kernel write decides whether the target is reached, so
    // a failed connection here changes nothing yet.
    bool ok = CheckBackupFiles(*sourceRow, TBackupParts::SelectedIn(fContext), false);
    if (ok) {
        Comm().Connect();
    }

    if (ok && fContext.fKernelSelected) {
        ShowPartProgress({piKernel}, QStringLiteral("Replace"),
                         QStringLiteral("Replacing kernel from backup %1 to %2").arg(source).arg(target));
        TMemoryStream kernel;
        bool loaded = false;
        try {
            loaded = kernel.LoadFromFile(LocalName(KernelBackupFileName(source)));
        } catch (const std::exception&) {
            loaded = false;
        }
        if (!loaded) {
            ok = false;
            row->BackupStatus = erReadingKernelFile;
        }
        // A kernel image that fails its test is stamped, which makes it whole again.
        if (ok && !VerifyKernelImage(kernel)) {
            StampKernelImage(kernel, DosDateTimeNow());
        }
        // The new controller answers to the source's address from its next kernel start on.
        if (ok && source != target) {
            TKernelHeader header{};
            ReadKernelHeaderFromStream(kernel, header);
            header.NAD_Alias = static_cast<std::uint32_t>(source);
            WriteKernelHeader(kernel, header);
        }
        if (ok) {
            ok = Comm().WriteKernel(kernel);
            if (!ok) {
                SetTransferError(row);
            }
        }
        if (ok) {
            // From here on the new controller is worked with under the source's address, in the source's
            // row; the target's row and address are gone.
            fInfo.PrepareComm(source);
            if (target != source) {
                const QString targetText = QString::number(target);
                fContext.BackupTorviList.removeAll(targetText);
                fContext.NewTorviList.removeAll(targetText);
                fContext.CurrentNode = nullptr;
                fContext.CurrentNodeIndex = -1;
                tree.RemoveNode(tree.RowOf(row));
                fContext.LayoutVarButtons();
            }
            row = tree.FindNodeByNAD(source);
            WorkOn(row);
            if (row != nullptr) {
                tree.ResetNode(row);
                row->TorviStatus = tsWriting;
                tree.UpdateNodeDisplay(row);
            }
            tree.Repaint();
            ok = row != nullptr && Comm().Connect();
            if (!ok && row != nullptr) {
                SetTransferError(row);
            }
        }
    }

    fContext.fProgressPercentage = 0;
    tree.Repaint();
    if (ok && fContext.fProgramSelected) {
        ok = RestoreProgram(row);
    }
    fContext.fProgressPercentage = 0;
    tree.Repaint();
    if (ok && (fContext.fDataEESelected || fContext.fDataRetentiveSelected || fContext.fDataOtherSelected)) {
        ok = RestoreData(row);
    }
    if (ok) {
        ok = Comm().StartPLC();
        if (!ok) {
            SetTransferError(row);
        }
    }
    if (ok) {
        ok = fInfo.ReadPLCInfo(row, false);
    }
    if (row != nullptr) {
        row->CompareStatus = cmpIdle;
        if (ok) {
            row->TorviStatus = tsAnswered;
        } else if (row->TorviStatus == tsWriting) {
            row->TorviStatus = tsIdle;
        }
        tree.UpdateNodeDisplay(row);
    }
    fContext.SetStatusLED(ok ? ledGreen : ledRed);
}

void RestoreWorkflow::WorkOn(TNodeData* Row) {
    fContext.SetCurrentRow(Row, Row != nullptr ? fContext.Tree().RowOf(Row) : -1, colTorviStatus);
}

void RestoreWorkflow::ShowPartProgress(TProgressShowInfo Part, const QString& Caption, const QString& Text) {
    if (TfmProgress* progress = fContext.Progress()) {
        progress->PrepareProgress(Part, fContext.fKernelSelected, fContext.fProgramSelected,
                                  fContext.fDataEESelected, fContext.fDataRetentiveSelected,
                                  fContext.fDataOtherSelected);
        progress->ShowForm(Caption, Text, true, TProgressBarStyle::pbstNormal);
    }
}

void RestoreWorkflow::SetTransferError(TNodeData* Row) {
    SetErrorFromComm(*Row, fContext.StopRequested() ? ecCanceled : Comm().LastErrorCode());
}

void RestoreWorkflow::SetStepError(TNodeData* Row, int Code) {
    if (fContext.StopRequested() || Comm().LastErrorCode() == ecCanceled) {
        SetErrorFromComm(*Row, ecCanceled);
    } else {
        Row->TorviStatus = Code;
    }
}

template <typename Write>
bool RestoreWorkflow::RestoreImage(TNodeData* Row, TProgressShowInfo Part, const QString& Text,
                                   const QString& FileName, int MissingCode, int UnreadableCode,
                                   Write&& WriteImage) {
    ShowPartProgress(Part, QStringLiteral("Restore"), Text + QString::number(Comm().TorviNAD()));
    if (!FileExists(FileName)) {
        Row->BackupStatus = MissingCode;
        return false;
    }
    // A file that is there but cannot be read ends the row with the code its check gives it.
    TMemoryStream image;
    bool loaded = false;
    try {
        loaded = image.LoadFromFile(LocalName(FileName));
    } catch (const std::exception&) {
        loaded = false;
    }
    if (!loaded) {
        Row->BackupStatus = UnreadableCode;
        return false;
    }
    const bool ok = WriteImage(image);
    if (!ok) {
        SetTransferError(Row);
    }
    return ok;
}

bool RestoreWorkflow::RestoreKernel(TNodeData* Row) {
    fContext.fProgressPercentage = 0;
    fContext.Tree().Repaint();
    if (!fContext.fKernelSelected) {
        return true;
    }
    TCommunicator& comm = Comm();
    return RestoreImage(Row, {piKernel}, QStringLiteral("Restoring kernel from backup to "),
                        KernelBackupFileName(comm.TorviNAD()), erKernelFileMissing, erReadingKernelFile,
                        [&comm](TMemoryStream& Image) { return comm.WriteKernel(Image); });
}

bool RestoreWorkflow::RestoreProgram(TNodeData* Row) {
    fContext.fProgressPercentage = 0;
    fContext.Tree().Repaint();
    if (!fContext.fProgramSelected) {
        return true;
    }
    TCommunicator& comm = Comm();
    return RestoreImage(Row, {piProgram}, QStringLiteral("Restoring program from backup to "),
                        ProgramBackupFileName(comm.TorviNAD()), erProgramFileMissing, erReadingProgramFile,
                        [&comm](TMemoryStream& Image) { return comm.WriteProgram(Image); });
}

bool RestoreWorkflow::RestoreData(TNodeData* Row) {
    fContext.fProgressPercentage = 0;
    fContext.Tree().Repaint();
    const TDataClasses classes = TDataClasses::ChosenIn(fContext);
    // Nothing to write. The row's name lists still hold what an earlier restore or verify took, so no
    // summary is shown for them.
    if (!classes.Any()) {
        return true;
    }
    TCommunicator& comm = Comm();
    ShowPartProgress({piData}, QStringLiteral("Restore"),
                     QStringLiteral("Restoring data from backup to %1").arg(comm.TorviNAD()));

    const QString fileName = DataBackupFileName(comm.TorviNAD());
    if (!FileExists(fileName)) {
        Row->BackupStatus = erDataFileMissing;
        return false;
    }
    // A data file that cannot be read whole is not restored in part.
    TTagVarList tags;
    bool loaded = false;
    try {
        loaded = tags.LoadFromXML(LocalName(fileName));
    } catch (const std::exception&) {
        loaded = false;
    }
    if (!loaded) {
        Row->BackupStatus = erLoadingXml;
        return false;
    }
    WorkflowContext::KeepWindowResponsive();

    // The controller's allocation list, arrays as their elements. A list that does not parse is reported
    // as the backup reports it.
    std::unique_ptr<TTorviVarList> alcVars;
    try {
        alcVars = comm.GetAlcVarList();
    } catch (const std::exception&) {
        SetStepError(Row, erParsingAlc);
        return false;
    }
    if (alcVars == nullptr) {
        SetStepError(Row, erNoAlc);
        return false;
    }

    // The two variables of the EE store request, taken before the list is sorted out.
    const bool writeToEE = fContext.fWriteToEESelected && classes.EE;
    std::unique_ptr<TTorviVar> magic;
    std::unique_ptr<TTorviVar> request;
    if (writeToEE) {
        magic = CopyOf(alcVars->FindByName(EEWriteMagicName));
        request = CopyOf(alcVars->FindByName(EEWriteReqName));
    }

    bool ok = true;
    std::unique_ptr<TTorviVarList> writeList = BuildWriteVarList(tags, *alcVars, classes, Row->NameLists);
    if (writeList != nullptr && writeList->Count() > 0) {
        ok = comm.WriteVars(writeList.get());
        if (!ok) {
            SetStepError(Row, erWritingData);
        }
        // The controller stores its EE variables when one write carries the magic value and then the
        // request; without both variables the row fails.
        if (ok && writeToEE) {
            ok = false;
            writeList->Clear();
            if (magic != nullptr && request != nullptr) {
                magic->ValueForPLC(Variant{EEWriteMagic});
                request->ValueForPLC(Variant{EEWriteRequest});
                writeList->Add(std::move(magic));
                writeList->Add(std::move(request));
                ok = comm.WriteVars(writeList.get());
                if (!ok && fContext.StopRequested()) {
                    SetErrorFromComm(*Row, ecCanceled);
                }
            }
        }
    }

    if (ok) {
        const auto count = [Row](int List) { return static_cast<int>(Row->NameList(List).size()); };
        const int ee = count(EENameList);
        const int retentive = count(RetentiveNameList);
        const int other = count(OtherNameList);
        const QString summary = QStringLiteral("Variables:  %1 (%2 EE, %3 retentive, %4 other)\r\nMissing: "
                                               "%5\r\nNew: %6")
                                    .arg(ee + retentive + other)
                                    .arg(ee)
                                    .arg(retentive)
                                    .arg(other)
                                    .arg(count(MissingNameList))
                                    .arg(count(NewNameList));
        AppendLine(Row->TorviHint, QString(), summary);
    }
    return ok;
}

void TfmMain::acRestoreExecute() {
    RestoreWorkflow(Context()).acRestoreExecute();
}

} // namespace torvi
