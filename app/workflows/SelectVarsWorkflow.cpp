// Choice of the variables a controller's backup leaves out of restore and verify.

#include "SelectVarsWorkflow.h"

#include "BackupFiles.h"
#include "WorkflowContext.h"

namespace torvi {

void SelectVarsWorkflow::acSelectVarsExecute(int NAD) {
    // The dialog saves the data file it read: the folder is this copy's from the reading to the saving.
    WorkflowHost& host = fContext.Host();
    const TBackupFolderLock lock;
    if (lock.InUse()) {
        host.ShowError(FolderInUseText());
        return;
    }
    SettleInterruptedCommits();
    host.SelectVariables(DataBackupFileName(NAD));
}

} // namespace torvi
