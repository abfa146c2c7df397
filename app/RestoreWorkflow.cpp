// Restore and replace of the ticked controllers from their backups.

#include "fMain.h"

namespace torvi {

void TfmMain::acRestoreExecute() {
}

} // namespace torvi
