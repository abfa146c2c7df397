// Choice of the variables a controller's backup leaves out of restore and verify.

#include "SelectVarsWorkflow.h"

#include "BackupFiles.h"
#include "WorkflowContext.h"
#include "fMain.h"
#include "fSelectVars.h"

namespace torvi {

void SelectVarsWorkflow::acSelectVarsExecute(int NAD) {
    TfmSelectVars* dialog = fContext.SelectVars();
    if (dialog == nullptr) {
        return;
    }
    dialog->XMLFile = DataBackupFileName(NAD);
    dialog->exec();
}

void TfmMain::acSelectVarsExecute(int NAD) {
    SelectVarsWorkflow(Context()).acSelectVarsExecute(NAD);
}

} // namespace torvi
