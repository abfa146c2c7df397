// Choice of the variables a controller's backup leaves out of restore and verify.

#include "fMain.h"

namespace torvi {

void TfmMain::acSelectVarsExecute(int /*NAD*/) {
}

} // namespace torvi
