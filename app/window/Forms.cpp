// The one instance of each of the program's seven windows.

#include "Forms.h"

namespace torvi {

TfmMain* fmMain = nullptr;
TfmAbout* fmAbout = nullptr;
TfmOptions* fmOptions = nullptr;
TfmReplaceOptions* fmReplaceOptions = nullptr;
TfmProgress* fmProgress = nullptr;
TfmSelectVars* fmSelectVars = nullptr;
TfmHelp* fmHelp = nullptr;

} // namespace torvi
