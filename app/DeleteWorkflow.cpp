// Delete of the ticked controllers and their backup files.

#include "fMain.h"

namespace torvi {

void TfmMain::acDeleteExecute() {
}

} // namespace torvi
