// Choice of the variables a controller's backup leaves out of restore and verify.

#include "SelectVarsWorkflow.h"

#include "BackupFiles.h"
#include "MessageBox.h"
#include "WorkflowContext.h"
#include "fMain.h"
#include "fSelectVars.h"

namespace torvi {

void SelectVarsWorkflow::acSelectVarsExecute(int NAD) {
    TfmSelectVars* dialog = fContext.SelectVars();
    if (dialog == nullptr) {
        return;
    }
    // The dialog saves the data file it read: the folder is this copy's from the reading to the saving.
    const TBackupFolderLock lock;
    if (lock.InUse()) {
        MessageBox::Error(fContext.Window(), FolderInUseText());
        return;
    }
    SettleInterruptedCommits();
    dialog->XMLFile = DataBackupFileName(NAD);
    dialog->exec();
}

void TfmMain::acSelectVarsExecute(int NAD) {
    SelectVarsWorkflow(Context()).acSelectVarsExecute(NAD);
}

} // namespace torvi
