// Verify of the ticked controllers against their backups.

#include "fMain.h"

namespace torvi {

void TfmMain::acVerifyExecute() {
}

} // namespace torvi
