// Delete of the ticked controllers and their backup files.

#include "DeleteWorkflow.h"

#include "BackupFiles.h"
#include "ControllerTreeModel.h"
#include "NodeData.h"
#include "WorkflowContext.h"
#include "uFileUtils.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <QObject>

namespace torvi {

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
    QStringList failures;
    bool stopped = false;
    fContext.ForEachTickedRow([&](TNodeData& Row) {
        if (stopped) {
            return;
        }
        const int NAD = Row.NAD();
        // A commit of its files that a killed backup left is settled first; one that cannot be keeps the
        // controller, its row and every file, and the Delete stops there.
        QString problem;
        if (!PrepareBackupFolder(NAD, &problem)) {
            host.ShowError(problem);
            stopped = true;
            return;
        }
        const QStringList failed = DeleteBackupFiles(NAD);
        if (!failed.isEmpty()) {
            // The controller keeps its row and its place in the lists: its backup is still there.
            failures << failed;
            return;
        }
        const QString text = QString::number(NAD);
        fContext.BackupTorviList.removeAll(text);
        fContext.NewTorviList.removeAll(text);
        // The row goes with its controller and its Var button; the rows after it are numbered anew. Were it
        // the row an earlier workflow left as its current one, it is no longer.
        tree.RemoveNode(tree.RowOf(&Row));
    });
    if (!failures.isEmpty()) {
        host.ShowError(
            QObject::tr("Not every backup file could be deleted:\n%1\n\nThe Torvi(s) concerned stay "
                        "in the list.")
                .arg(failures.join(QLatin1Char('\n'))));
    }
}

QStringList DeleteWorkflow::DeleteBackupFiles(int NAD) {
    QStringList failed;
    const TBackupFolderChange change;
    for (const QString& name :
         {KernelBackupFileName(NAD), ProgramBackupFileName(NAD), DataBackupFileName(NAD)}) {
        if (::unlink(LocalName(name).c_str()) != 0 && errno != ENOENT) {
            failed << QStringLiteral("\"%1\": %2").arg(name, SystemErrorText(errno));
        }
    }
    return failed;
}

} // namespace torvi
