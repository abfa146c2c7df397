// Scan of the network for controllers.

#include "fMain.h"

namespace torvi {

void TfmMain::acScanExecute() {
}

} // namespace torvi
