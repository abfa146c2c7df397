// The backup of the ticked controllers, and the progress handler that every transferring workflow uses.

#include "BackupWorkflow.h"

#include "BackupFiles.h"
#include "Forms.h"
#include "MemoryStream.h"
#include "NodeData.h"
#include "fMain.h"
#include "fProgress.h"
#include "fReplaceOptions.h"
#include "uTagVars.h"
#include "uTorviVars.h"

#include <climits>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>

namespace torvi {

namespace {

// The busy animation: three pictures from First on, each step to the next, the third back to the first;
// a picture outside the cycle stays.
int NextPhase(int Image, int First) {
    if (Image < First || Image > First + 2) {
        return Image;
    }
    return Image == First + 2 ? First : Image + 1;
}

constexpr int AnimationStepMs = 100;

// Lets the window repaint and answer clicks between steps that take a while without waiting for a
// controller (writing and reading files, building the data file), as it does while a controller answers.
void KeepWindowResponsive() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::string LocalName(const QString& FileName) {
    return QFile::encodeName(FileName).toStdString();
}

// The name by which a tag matches a record of an earlier data file: its name, and for an array element
// "[", the index and "]".
std::string IgnoreKey(const TTagVar& Tag) {
    return Tag.IsArray() ? Tag.Name() + "[" + std::to_string(Tag.ArrayIndex()) + "]" : Tag.Name();
}

// Ignore flags of the earlier data file by name and index; the first record of a name counts.
std::unordered_map<std::string, bool> PreviousIgnoreFlags(const QString& FileName) {
    std::unordered_map<std::string, bool> flags;
    if (!QFileInfo::exists(FileName)) {
        return flags;
    }
    TTagVarList previous;
    previous.LoadFromXML(LocalName(FileName));
    flags.reserve(static_cast<std::size_t>(previous.Count()));
    for (const TTagVar* tag : previous) {
        flags.emplace(IgnoreKey(*tag), tag->Ignore());
    }
    return flags;
}

} // namespace

void CommProgress(TfmMain& Main, std::uint32_t Progress, std::uint32_t ProgressMax, bool& Cancel) {
    if (ProgressMax == 0) {
        // Nothing to show (the variable reads report no progress), but the user's Cancel still reaches
        // the waiting operation, so a controller that stops answering there does not hold the workflow
        // through all its retries.
        if (fmProgress != nullptr && fmProgress->Canceled) {
            Cancel = true;
        }
        return;
    }
    const int percent = static_cast<int>(std::nearbyint(double(Progress) / double(ProgressMax) * 100.0));
    if (fmProgress != nullptr && fmProgress->pbProgress != nullptr) {
        // The bar counts in int; a range beyond it is scaled down. It is moved when the whole percentage
        // changes or a new transfer begins: a bar repaints at once when it moves, and a move within one
        // percent is not worth a repaint per page.
        const double scale =
            ProgressMax > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX / double(ProgressMax) : 1.0;
        const std::uint32_t position = Progress < ProgressMax ? Progress : ProgressMax;
        QProgressBar& bar = *fmProgress->pbProgress;
        const int maximum = static_cast<int>(ProgressMax * scale);
        if (bar.maximum() != maximum || bar.minimum() != 0 || percent != Main.fProgressPercentage) {
            bar.setRange(0, maximum);
            bar.setValue(static_cast<int>(position * scale));
        }
    }
    if (percent != Main.fProgressPercentage) {
        Main.fProgressPercentage = percent;
        // The busy animation of the row worked on, as long as it is still a row of the tree. The view is
        // told about the row when one of its pictures changed; it looks the same otherwise.
        const int row = Main.CurrentNode != nullptr ? Main.Tree().RowOf(Main.CurrentNode) : -1;
        if (row >= 0) {
            TNodeData& node = *Main.CurrentNode;
            const int torviImage = node.TorviImage;
            const int backupImage = node.BackupImage;
            const int column = Main.CurrentColumn;
            const bool due = !Main.fLastRefresh.isValid() || Main.fLastRefresh.elapsed() > AnimationStepMs;
            if (due && (column == 5 || column == 4)) {
                node.BackupImage = NextPhase(node.BackupImage, 13);
            }
            if (due && (column == 3 || column == 4)) {
                node.TorviImage = NextPhase(node.TorviImage, 5);
            }
            if (due && column >= 3 && column <= 5) {
                Main.fLastRefresh.start();
            }
            if (node.TorviImage != torviImage || node.BackupImage != backupImage) {
                Main.Tree().RowChanged(row);
            }
        }
    }
    if (fmProgress != nullptr) {
        Cancel = fmProgress->Canceled;
    }
    Main.fOperationCanceled = Cancel;
}

void BackupWorkflow::acBackupExecute() {
    // 1. Confirmation only: a backup always covers kernel, program and data.
    if (fmReplaceOptions == nullptr) {
        return;
    }
    fmReplaceOptions->SetBackupMode();
    if (fmReplaceOptions->exec() != QDialog::Accepted) {
        return;
    }

    // 2.
    fMain.SetStatusLED(0);
    if (fmProgress != nullptr) {
        fmProgress->Canceled = false;
    }
    fMain.fOperationCanceled = false;
    fStopped = false;
    TCommunicator& comm = *fMain.TorviComm;
    comm.SetOnProgress([&main = fMain](std::uint32_t Progress, std::uint32_t ProgressMax, bool& Cancel) {
        torvi::CommProgress(main, Progress, ProgressMax, Cancel);
    });
    // 5. on every way out.
    struct Finish {
        TfmMain& Main;
        ~Finish() {
            Main.TorviComm->SetOnProgress({});
            Main.CurrentNodeIndex = -1;
            Main.CurrentColumn = -1;
            Main.Tree().Repaint();
            if (fmProgress != nullptr) {
                fmProgress->HideForm();
                fmProgress->Canceled = false;
            }
            Main.fOperationCanceled = false;
        }
    } finish{fMain};

    // 3. The rows are taken in tree order; a row the user unticks before its turn is left out. The tree
    // may be sorted meanwhile, so each row is found again when its turn comes.
    ControllerTreeModel& tree = fMain.Tree();
    std::vector<TNodeData*> rows;
    for (int row = 0; row < tree.rowCount(); ++row) {
        rows.push_back(tree.Node(row));
    }
    QStringList done;
    bool allOk = true;
    for (TNodeData* row : rows) {
        const int index = tree.RowOf(row);
        if (index < 0 || !tree.IsChecked(index)) {
            continue;
        }
        const bool ok = BackupRow(row, index);
        done << QString::number(row->NAD());
        allOk = allOk && ok;
    }

    // 4.
    if (!StopRequested()) {
        for (const QString& NAD : done) {
            if (!fMain.BackupTorviList.contains(NAD)) {
                fMain.BackupTorviList << NAD;
            }
            fMain.NewTorviList.removeOne(NAD);
        }
        fMain.SetStatusLED(allOk ? 1 : 2);
    }
}

bool BackupWorkflow::BackupRow(TNodeData* Row, int RowIndex) {
    ControllerTreeModel& tree = fMain.Tree();
    fMain.CurrentNodeIndex = RowIndex;
    fMain.CurrentNode = Row;
    fMain.CurrentColumn = 5;

    fInfo.PrepareComm(Row->NAD());
    fMain.ResetNode(Row);
    Row->BackupStatus = 3;
    fMain.UpdateNodeDisplay(Row);
    tree.Repaint();

    bool ok = false;
    if (StopRequested()) {
        fMain.SetErrorFromComm(Row, ecCanceled);
    } else {
        ok = fInfo.ReadPLCInfo(Row, true);
        if (StopRequested()) {
            // Stopped while connecting: the files stay where they are.
            if (ok || Row->TorviStatus == 5) {
                fMain.SetErrorFromComm(Row, ecCanceled);
            }
            ok = false;
        }
    }
    if (ok) {
        ok = RotateBackupFiles();
        if (!ok) {
            Row->BackupStatus = -13;
        }
    }
    if (ok) {
        ok = SaveBackup(Row);
    }
    if (ok) {
        KeepWindowResponsive();
        ok = CheckBackupFiles(*Row, TBackupParts::SelectedIn(fMain), true);
    }
    if (ok) {
        Row->BackupStatus = 1;
    } else if (Row->BackupStatus == 3) {
        Row->BackupStatus = 5;
    }
    Row->CompareStatus = 0;
    KeepWindowResponsive();
    BuildBackupHint(*Row);
    fMain.UpdateNodeDisplay(Row);
    tree.Repaint();
    return ok;
}

bool BackupWorkflow::StopRequested() {
    if (!fStopped) {
        fStopped = fMain.fOperationCanceled || (fmProgress != nullptr && fmProgress->Canceled);
    }
    if (fStopped) {
        fMain.fOperationCanceled = true;
    }
    return fStopped;
}

bool BackupWorkflow::ShowPartProgress(TNodeData* Row, TProgressShowInfo Part, const QString& Caption) {
    if (StopRequested()) {
        fMain.SetErrorFromComm(Row, ecCanceled);
        return false;
    }
    fMain.fProgressPercentage = 0;
    if (fmProgress != nullptr) {
        fmProgress->PrepareProgress(Part, true, true, true, true, true);
        fmProgress->ShowForm(QStringLiteral("Backup"), Caption, true, TProgressBarStyle::pbstNormal);
    }
    return true;
}

void BackupWorkflow::SetReadError(TNodeData* Row) {
    fMain.SetErrorFromComm(Row, StopRequested() ? ecCanceled : fMain.TorviComm->LastErrorCode());
}

bool BackupWorkflow::RotateBackupFiles() {
    return torvi::RotateBackupFiles(fMain.TorviComm->TorviNAD());
}

bool BackupWorkflow::SaveBackup(TNodeData* Row) {
    return SaveKernelBackup(Row) && SaveProgramBackup(Row) && SaveDataBackup(Row);
}

bool BackupWorkflow::SaveKernelBackup(TNodeData* Row) {
    TCommunicator& comm = *fMain.TorviComm;
    return SaveImageBackup(Row, {piKernel},
                           QStringLiteral("Saving kernel backup from Torvi %1").arg(comm.TorviNAD()),
                           KernelBackupFileName(comm.TorviNAD()),
                           [&comm](TMemoryStream& Stream) { return comm.ReadKernel(Stream); });
}

bool BackupWorkflow::SaveProgramBackup(TNodeData* Row) {
    TCommunicator& comm = *fMain.TorviComm;
    return SaveImageBackup(Row, {piProgram},
                           QStringLiteral("Saving program backup from Torvi %1").arg(comm.TorviNAD()),
                           ProgramBackupFileName(comm.TorviNAD()),
                           [&comm](TMemoryStream& Stream) { return comm.ReadProgram(Stream, true); });
}

bool BackupWorkflow::SaveImageBackup(TNodeData* Row, TProgressShowInfo Part, const QString& Caption,
                                     const QString& FileName,
                                     const std::function<bool(TMemoryStream&)>& Read) {
    if (!ShowPartProgress(Row, Part, Caption)) {
        return false;
    }
    TMemoryStream stream;
    bool ok = Read(stream);
    if (!ok) {
        SetReadError(Row);
    }
    if (ok && !stream.SaveToFile(LocalName(FileName))) {
        ok = false;
        Row->BackupStatus = -13;
    }
    KeepWindowResponsive();
    return ok;
}

bool BackupWorkflow::SaveDataBackup(TNodeData* Row) {
    TCommunicator& comm = *fMain.TorviComm;
    if (!ShowPartProgress(Row, {piData}, QStringLiteral("Saving data backup from %1").arg(comm.TorviNAD()))) {
        return false;
    }
    std::unique_ptr<TStringList> alcText;
    bool ok = comm.ReadAlc(alcText) && alcText != nullptr;
    if (!ok) {
        SetReadError(Row);
    }
    TTorviVarList variables;
    if (ok) {
        try {
            variables.LoadFromStr(*alcText, comm.TorviNAD(), false);
        } catch (const std::exception&) {
            ok = false;
            Row->TorviStatus = -14;
        }
    }
    KeepWindowResponsive();
    if (ok && StopRequested()) {
        fMain.SetErrorFromComm(Row, ecCanceled);
        ok = false;
    }
    if (ok) {
        ok = comm.ReadVars(&variables);
        if (!ok || StopRequested()) {
            SetReadError(Row);
            ok = false;
        }
    }
    if (ok) {
        const QString fileName = DataBackupFileName(comm.TorviNAD());
        try {
            TTagVarList tags;
            tags.LoadFromTorviVars(variables, Row->NAD());
            KeepWindowResponsive();
            // The ignore flags the user set on the previous backup (now ".001") carry over by name and
            // array index; a variable without an earlier record starts with the flag off.
            const auto previous = PreviousIgnoreFlags(GenerationFileName(fileName, 1));
            KeepWindowResponsive();
            for (TTagVar* tag : tags) {
                const auto found = previous.find(IgnoreKey(*tag));
                if (found != previous.end()) {
                    tag->SetIgnore(found->second);
                }
            }
            tags.SaveToXML(LocalName(fileName), comm.TorviNAD());
        } catch (const std::exception&) {
            ok = false;
            Row->BackupStatus = -13;
        }
    }
    return ok;
}

void TfmMain::acBackupExecute() {
    BackupWorkflow(*this).acBackupExecute();
}

} // namespace torvi
