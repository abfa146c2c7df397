// Delete of the ticked controllers and their backup files.

#include "DeleteWorkflow.h"

#include "BackupFiles.h"
#include "ControllerTreeModel.h"
#include "WorkflowContext.h"

#include <QFile>

namespace torvi {

namespace {

// The first ticked row in tree order; -1 when none is ticked.
int FirstTickedRow(const ControllerTreeModel& Tree) {
    for (int row = 0; row < Tree.rowCount(); ++row) {
        if (Tree.IsChecked(row)) {
            return row;
        }
    }
    return -1;
}

} // namespace

void DeleteWorkflow::acDeleteExecute() {
    WorkflowHost& host = fContext.Host();
    if (!host.Confirm(QObject::tr("Delete selected Torvi(s) and related backup file(s)?"))) {
        return;
    }
    // One copy of the program writes the folder at a time.
    const auto folder = fContext.TakeBackupFolder();
    if (folder == nullptr) {
        return;
    }
    host.SetStatusLED(ledGray);
    ControllerTreeModel& tree = fContext.Tree();
    for (int row = FirstTickedRow(tree); row >= 0; row = FirstTickedRow(tree)) {
        const int NAD = tree.Node(row)->NAD();
        // A commit of its files that a killed backup left is settled first; one that cannot be keeps the
        // controller, its row and every file, and the Delete stops there.
        QString problem;
        if (!PrepareBackupFolder(NAD, &problem)) {
            host.ShowError(problem);
            return;
        }
        const QString text = QString::number(NAD);
        fContext.BackupTorviList.removeAll(text);
        fContext.NewTorviList.removeAll(text);
        DeleteBackupFiles(NAD);
        // The row goes with its controller and its Var button; the rows after it are numbered anew. Were it
        // the row an earlier workflow left as its current one, it is no longer.
        tree.RemoveNode(row);
    }
}

void DeleteWorkflow::DeleteBackupFiles(int NAD) {
    for (const QString& name :
         {KernelBackupFileName(NAD), ProgramBackupFileName(NAD), DataBackupFileName(NAD)}) {
        QFile::remove(name);
    }
}

} // namespace torvi
