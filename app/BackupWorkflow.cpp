// Backup of the ticked controllers.

#include "fMain.h"

namespace torvi {

void TfmMain::acBackupExecute() {
}

} // namespace torvi
