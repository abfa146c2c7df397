// Restore and replace of controllers from their backup files.

#include "RestoreWorkflow.h"

#include "BackupFileChecks.h"
#include "BackupFiles.h"
#include "CommProgress.h"
#include "ControllerTreeModel.h"
#include "DataRecordTest.h"
#include "MemoryStream.h"
#include "NodeData.h"
#include "WorkflowContext.h"
#include "WriteVarList.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uFileUtils.h"
#include "uTagVars.h"
#include "uTorviVars.h"

#include <exception>
#include <memory>
#include <optional>
#include <vector>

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

RestoreWorkflow::RestoreWorkflow(WorkflowContext& Context)
    : fContext(Context), fInfo(Context), fParts(Context.fSelectedParts) {
}

TCommunicator& RestoreWorkflow::Comm() const {
    return *fContext.TorviComm;
}

void RestoreWorkflow::acRestoreExecute() {
    // The backups of the current directory (each program file names its controller's address before its
    // first blank) and every row of the tree, to choose a replacement's source and target from.
    QStringList backups;
    if (const auto programs = ListFiles(QString(), QStringLiteral("* program.bin"))) {
        for (const QString& name : *programs) {
            backups << name.section(QLatin1Char(' '), 0, 0);
        }
    }
    QStringList controllers;
    ControllerTreeModel& tree = fContext.Tree();
    for (int row = 0; row < tree.rowCount(); ++row) {
        controllers << QString::number(tree.Node(row)->NAD());
    }

    // The choices stay for the next restore or verify, also when this one fails.
    TRestoreChoice choice;
    if (!fContext.Host().ChooseRestore(backups, controllers, fContext.fSelectedParts, choice)) {
        return;
    }
    if (choice.Replace) {
        ReplaceDevice(NADOf(choice.Source), NADOf(choice.Target));
    } else {
        RestoreAll();
    }
}

void RestoreWorkflow::RestoreAll() {
    fParts = fContext.fSelectedParts;
    const OpenComm open(Comm(), fContext.EthAdapterID);
    TransferRun run(fContext);
    fContext.Host().SetStatusLED(ledGray);

    bool allOk = true;
    fContext.ForEachTickedRow(
        [&](TNodeData& row) {
            const bool ok = RestoreRow(run, &row);
            allOk = allOk && ok;
        },
        true);
    fContext.Host().SetStatusLED(allOk ? ledGreen : ledRed);
}

bool RestoreWorkflow::RestoreRow(TransferRun& Run, TNodeData* Row) {
    ControllerTreeModel& tree = fContext.Tree();
    Run.BeginRow(*Row, colTorviStatus);

    // Every file read for the row comes from one backup, also when another copy of the program backs the
    // controller up meanwhile. A data file without variables (of a controller whose program has none)
    // leaves nothing to write.
    const TBackupFilesSnapshot files(Row->NAD());
    bool ok = CheckBackupFiles(tree, *Row, fParts, false, nullptr, TNoData::Accepted);
    if (ok) {
        ok = Comm().Connect();
        if (!ok) {
            fContext.TransferFailed(*Row);
        }
    }
    // Every part is tested before the first request that changes the controller.
    if (ok) {
        ok = TestParts(Row, Row, Row);
    }
    if (ok) {
        ok = RestoreKernel(Row) && RestoreProgram(Row) && RestoreData(Row);
    }
    if (ok) {
        ok = Comm().StartPLC();
        if (!ok) {
            fContext.TransferFailed(*Row);
        }
    }
    if (ok) {
        ok = fInfo.ReadPLCInfo(Row, false);
    }
    tree.EndWriting(*Row, ok);
    fContext.KeepWindowResponsive();
    if (!BuildBackupHint(tree, *Row)) {
        ok = false;
    }
    tree.UpdateNodeDisplay(Row);
    return ok;
}

void RestoreWorkflow::ReplaceDevice(int Source, int Target) {
    fParts = fContext.fSelectedParts;
    const OpenComm open(Comm(), fContext.EthAdapterID);
    const TransferRun run(fContext);
    fContext.Host().SetStatusLED(ledGray);
    fInfo.PrepareComm(Target);

    ControllerTreeModel& tree = fContext.Tree();
    TNodeData* row = tree.FindNodeByNAD(Target);
    TNodeData* sourceRow = tree.FindNodeByNAD(Source);
    if (row == nullptr || sourceRow == nullptr) {
        // Nothing is written, and the light stays gray.
        fContext.Host().ShowError(QStringLiteral("Specified Torvi and/or backup is missing!"));
        return;
    }
    fContext.SetCurrentRow(row, colTorviStatus);
    fContext.fProgressPercentage = 0;
    // The source's row starts afresh too; it shows what is wrong with its files.
    tree.ResetNode(sourceRow);
    tree.BeginWork(*row, colTorviStatus);
    tree.UpdateNodeDisplay(sourceRow);
    tree.Repaint();

    // The source's backup files must be whole. The kernel write decides whether the target is reached, so
    // a failed connection here changes nothing yet, unless several controllers answer to the target's NAD:
    // then it is not known which one would be written. The files of each of the two controllers are read
    // as one backup.
    const TBackupFilesSnapshot sourceFiles(Source);
    std::optional<TBackupFilesSnapshot> targetFiles;
    if (Target != Source) {
        targetFiles.emplace(Target);
    }
    bool ok = CheckBackupFiles(tree, *sourceRow, fParts, false, nullptr, TNoData::Accepted);
    if (ok && !Comm().Connect() && Comm().LastErrorCode() == ecSharedNAD) {
        fContext.TransferFailed(*row);
        ok = false;
    }
    // Every part written is tested first: the source's kernel, and the program and data of the address
    // the controller has once the kernel is written (the source's; without a kernel, the target's own).
    const bool kernelChosen = fParts.Kernel;
    if (ok) {
        ok = TestParts(sourceRow, kernelChosen ? sourceRow : row, row);
    }

    if (ok && kernelChosen) {
        ShowPartProgress(piKernel, QStringLiteral("Replace"),
                         QStringLiteral("Replacing kernel from backup %1 to %2").arg(Source).arg(Target));
        TMemoryStream kernel = std::move(*fKernel);
        fKernel.reset();
        // The kernel as its file holds it passed its test; only its alias changes, and the checksum with it.
        // The new controller answers to the source's address from its next kernel start on.
        if (Source != Target) {
            TKernelHeader header{};
            ReadKernelHeaderFromStream(kernel, header);
            header.NAD_Alias = static_cast<std::uint32_t>(Source);
            WriteKernelHeader(kernel, header);
        }
        ok = Comm().WriteKernel(kernel);
        if (!ok) {
            fContext.TransferFailed(*row);
        }
        if (ok) {
            // From here on the new controller is worked with under the source's address, in the source's
            // row; the target's row and address are gone.
            fInfo.PrepareComm(Source);
            if (Target != Source) {
                const QString targetText = QString::number(Target);
                fContext.BackupTorviList.removeAll(targetText);
                fContext.NewTorviList.removeAll(targetText);
                tree.RemoveNode(tree.RowOf(row));
            }
            row = tree.FindNodeByNAD(Source);
            fContext.SetCurrentRow(row, colTorviStatus);
            if (row != nullptr) {
                tree.BeginWork(*row, colTorviStatus);
            }
            tree.Repaint();
            ok = row != nullptr && Comm().Connect();
            if (!ok && row != nullptr) {
                fContext.TransferFailed(*row);
            }
        }
    }

    fContext.fProgressPercentage = 0;
    tree.Repaint();
    if (ok && fParts.Program) {
        ok = RestoreProgram(row);
    }
    fContext.fProgressPercentage = 0;
    tree.Repaint();
    if (ok && fParts.Data.Any()) {
        ok = RestoreData(row);
    }
    if (ok) {
        ok = Comm().StartPLC();
        if (!ok) {
            fContext.TransferFailed(*row);
        }
    }
    if (ok) {
        ok = fInfo.ReadPLCInfo(row, false);
    }
    if (row != nullptr) {
        tree.EndWriting(*row, ok);
        tree.UpdateNodeDisplay(row);
    }
    // The source's row shows what was wrong with its files, like every other row that failed.
    if (sourceRow != row) {
        tree.UpdateNodeDisplay(sourceRow);
    }
    fContext.Host().SetStatusLED(ok ? ledGreen : ledRed);
}

void RestoreWorkflow::ShowPartProgress(TProgressInfo Part, const QString& Caption, const QString& Text) {
    fContext.Host().ShowProgress(Part, fParts, Caption, Text);
}

void RestoreWorkflow::SetStepError(TNodeData* Row, int Code) {
    if (fContext.StopRequested() || Comm().LastErrorCode() == ecCanceled) {
        fContext.Tree().LinkFailed(*Row, ecCanceled);
    } else {
        fContext.Tree().ControllerFailed(*Row, Code);
    }
}

void RestoreWorkflow::Refuse(TNodeData* Row, int Code, const QString& Detail, bool NothingWritten) {
    ControllerTreeModel& tree = fContext.Tree();
    tree.BackupFailed(*Row, Code);
    tree.AddControllerLine(*Row, (NothingWritten ? QStringLiteral("Nothing written: ")
                                                 : QStringLiteral("No variable written: ")) +
                                     Detail);
}

bool RestoreWorkflow::TestParts(TNodeData* KernelRow, TNodeData* FileRow, TNodeData* WriteRow) {
    fKernel.reset();
    fProgram.reset();
    fDataTags.reset();
    fDataFaults.clear();
    fAlcRead.reset();
    fAlcVars.reset();
    if (fParts.Kernel && !LoadTestedImage(KernelRow, TBackupPart::Kernel, 0)) {
        return false;
    }
    std::uint32_t programAddress = 0;
    if (fParts.Program) {
        if (!ProgramAddress(WriteRow, programAddress) ||
            !LoadTestedImage(FileRow, TBackupPart::Program, programAddress)) {
            return false;
        }
    }
    if (fParts.Data.Any()) {
        auto tags = std::make_unique<TTagVarList>();
        std::vector<TDataFileFault> faults;
        if (!LoadDataFile(FileRow, *tags, faults, erInvalidDataFile)) {
            return false;
        }
        // Only the records the restore writes are tested: those of the variables of the allocation list
        // the controller will have, the one the program file brings or else its present one. Should that
        // list not be read here, each record's own class decides, and the data part, which tests the
        // records again against the list it writes into, reports the list.
        std::unique_ptr<TTorviVarList> programVars;
        const TTorviVarList* alcVars = nullptr;
        if (fProgram) {
            programVars = AlcVarsOfProgram(*fProgram, programAddress, FileRow->NAD());
            alcVars = programVars.get();
        } else {
            fAlcRead = fInfo.ReadAlcVars(fAlcVars);
            if (*fAlcRead == TAlcRead::Read || *fAlcRead == TAlcRead::NoVariables) {
                alcVars = fAlcVars.get();
            }
        }
        const TDataRecordTest test = TestDataRecords(*tags, faults, alcVars, fParts.Data);
        if (fParts.Kernel) {
            // The kernel written first may change what the controller answers: the data part reads anew.
            fAlcRead.reset();
            fAlcVars.reset();
        }
        if (test.Refused()) {
            Refuse(FileRow, erInvalidDataFile, test.Refusal, true);
            return false;
        }
        fDataTags = std::move(tags);
        fDataFaults = std::move(faults);
    }
    fContext.KeepWindowResponsive();
    return true;
}

bool RestoreWorkflow::LoadTestedImage(TNodeData* Row, TBackupPart Part, std::uint32_t HeaderAddress) {
    TMemoryStream image;
    if (!LoadBackupFile(fContext.Tree(), *Row, Part, image)) {
        return false;
    }
    const bool kernel = Part == TBackupPart::Kernel;
    const TImageTest test = kernel ? TestKernelImage(image) : TestProgramImage(image, HeaderAddress);
    if (!test.Passed()) {
        Refuse(Row, kernel ? erInvalidKernelFile : erInvalidProgramFile,
               kernel ? KernelFaultText(test) : ProgramFaultText(test), true);
        return false;
    }
    (kernel ? fKernel : fProgram).emplace(std::move(image));
    return true;
}

bool RestoreWorkflow::ProgramAddress(TNodeData* Row, std::uint32_t& Address) {
    if (fKernel) {
        TKernelHeader header{};
        ReadKernelHeaderFromStream(*fKernel, header);
        Address = ProgramHeaderAddressOf(header);
        return true;
    }
    const int address = Comm().GetPlcHeaderAddr();
    if (address == 0) {
        // An answer that names no address is no valid kernel of the newer generation.
        fContext.Tree().LinkFailed(*Row, fContext.StopRequested()           ? ecCanceled
                                         : Comm().LastErrorCode() == ecNone ? ecNoKernel
                                                                            : Comm().LastErrorCode());
        return false;
    }
    Address = static_cast<std::uint32_t>(address);
    return true;
}

bool RestoreWorkflow::LoadDataFile(TNodeData* Row, TTagVarList& Tags, std::vector<TDataFileFault>& Faults,
                                   int LoadCode) {
    ControllerTreeModel& tree = fContext.Tree();
    TMemoryStream content;
    const TFileLoad load = LoadBackupFile(DataBackupFileName(Row->NAD()), TBackupPart::Data, content);
    if (load == TFileLoad::Missing) {
        tree.BackupFailed(*Row, erDataFileMissing);
        return false;
    }
    // A data file that cannot be read whole is not restored in part.
    bool whole = false;
    if (load == TFileLoad::Loaded) {
        try {
            whole = Tags.LoadFromXMLBytes(
                std::string_view(reinterpret_cast<const char*>(content.Data()), content.Bytes().size()),
                Faults);
        } catch (const std::exception&) {
            whole = false;
        }
    }
    if (!whole) {
        tree.BackupFailed(*Row, LoadCode);
        if (!Faults.empty() && Faults.back().Kind == TDataFileFault::dfRecord) {
            tree.AddControllerLine(*Row, DataFaultText(Faults.back()));
        }
        return false;
    }
    return true;
}

template <typename Write>
bool RestoreWorkflow::RestoreImage(TNodeData* Row, TProgressInfo Part, const QString& Text,
                                   TMemoryStream& Image, Write&& WriteImage) {
    ShowPartProgress(Part, QStringLiteral("Restore"), Text + QString::number(Row->NAD()));
    const bool ok = WriteImage(Image);
    if (!ok) {
        fContext.TransferFailed(*Row);
    }
    return ok;
}

bool RestoreWorkflow::RestoreKernel(TNodeData* Row) {
    fContext.fProgressPercentage = 0;
    fContext.Tree().Repaint();
    if (!fParts.Kernel) {
        return true;
    }
    TCommunicator& comm = Comm();
    if (!fKernel && !LoadTestedImage(Row, TBackupPart::Kernel, 0)) {
        return false;
    }
    TMemoryStream image = std::move(*fKernel);
    fKernel.reset();
    return RestoreImage(Row, piKernel, QStringLiteral("Restoring kernel from backup to "), image,
                        [&comm](TMemoryStream& Image) { return comm.WriteKernel(Image); });
}

bool RestoreWorkflow::RestoreProgram(TNodeData* Row) {
    fContext.fProgressPercentage = 0;
    fContext.Tree().Repaint();
    if (!fParts.Program) {
        return true;
    }
    TCommunicator& comm = Comm();
    if (!fProgram) {
        std::uint32_t address = 0;
        if (!ProgramAddress(Row, address) || !LoadTestedImage(Row, TBackupPart::Program, address)) {
            return false;
        }
    }
    TMemoryStream image = std::move(*fProgram);
    fProgram.reset();
    return RestoreImage(Row, piProgram, QStringLiteral("Restoring program from backup to "), image,
                        [&comm](TMemoryStream& Image) { return comm.WriteProgram(Image); });
}

bool RestoreWorkflow::RestoreData(TNodeData* Row) {
    fContext.fProgressPercentage = 0;
    fContext.Tree().Repaint();
    const TDataClasses classes = fParts.Data;
    // Nothing to write. The row's name lists still hold what an earlier restore or verify took, so no
    // summary is shown for them.
    if (!classes.Any()) {
        return true;
    }
    TCommunicator& comm = Comm();
    ShowPartProgress(piData, QStringLiteral("Restore"),
                     QStringLiteral("Restoring data from backup to %1").arg(Row->NAD()));

    // Nothing else was written to the controller in this run when neither image was chosen.
    const bool nothingWritten = !fParts.Kernel && !fParts.Program;
    // The records as tested before the first write; read again only where they were not.
    std::unique_ptr<TTagVarList> tags = std::move(fDataTags);
    std::vector<TDataFileFault> faults = std::move(fDataFaults);
    if (tags == nullptr) {
        tags = std::make_unique<TTagVarList>();
        faults.clear();
        if (!LoadDataFile(Row, *tags, faults, erLoadingXml)) {
            return false;
        }
    }
    fContext.KeepWindowResponsive();

    // The controller's allocation list, arrays as their elements (as read for the test when nothing was
    // written since). A list that does not parse is reported as the backup reports it; one without
    // variables leaves none to write.
    std::unique_ptr<TTorviVarList> alcVars = std::move(fAlcVars);
    const TAlcRead read = fAlcRead ? *fAlcRead : fInfo.ReadAlcVars(alcVars);
    fAlcRead.reset();
    if (read != TAlcRead::Read && read != TAlcRead::NoVariables) {
        SetStepError(Row, read == TAlcRead::Unparsable ? erParsingAlc : erNoAlc);
        return false;
    }

    // The two variables of the EE store request, taken before the list is sorted out.
    const bool writeToEE = fParts.WriteToEE && classes.EE;
    std::unique_ptr<TTorviVar> magic;
    std::unique_ptr<TTorviVar> request;
    if (writeToEE) {
        magic = CopyOf(alcVars->FindByName(EEWriteMagicName));
        request = CopyOf(alcVars->FindByName(EEWriteReqName));
    }

    // The records written into this list are tested (and only they can refuse the data part); the faulty
    // ones left out are named in the hint.
    const TDataRecordTest test = TestDataRecords(*tags, faults, alcVars.get(), classes);
    if (test.Refused()) {
        Refuse(Row, erInvalidDataFile, test.Refusal, nothingWritten);
        return false;
    }
    for (const QString& line : test.LeftOut) {
        fContext.Tree().AddControllerLine(*Row, line);
    }

    bool ok = true;
    std::unique_ptr<TTorviVarList> writeList = BuildWriteVarList(*tags, *alcVars, classes, Row->NameLists);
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
                    fContext.Tree().LinkFailed(*Row, ecCanceled);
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
        fContext.Tree().AddControllerLine(*Row, summary);
    }
    return ok;
}

} // namespace torvi
