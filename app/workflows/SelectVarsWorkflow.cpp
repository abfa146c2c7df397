// Choice of the variables a controller's backup leaves out of restore and verify.

#include "SelectVarsWorkflow.h"

#include "BackupFiles.h"
#include "WorkflowContext.h"

namespace torvi {

void SelectVarsWorkflow::acSelectVarsExecute(int NAD) {
    // The dialog saves the data file it read: the folder is this copy's from the reading to the saving.
    const auto folder = fContext.TakeBackupFolder();
    if (folder == nullptr) {
        return;
    }
    // A commit of the controller's files that a killed backup left is settled first; while one cannot be,
    // its data file is neither shown nor saved.
    QString problem;
    if (!PrepareBackupFolder(NAD, &problem)) {
        fContext.Host().ShowError(problem);
        return;
    }
    fContext.Host().SelectVariables(DataBackupFileName(NAD));
}

} // namespace torvi
