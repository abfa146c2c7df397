// The seven windows created at start, in their order, and freed at the end.

#include "Forms.h"
#include "Pictures.h"
#include "fAbout.h"
#include "fHelp.h"
#include "fMain.h"
#include "fOptions.h"
#include "fProgress.h"
#include "fReplaceOptions.h"
#include "fSelectVars.h"

namespace torvi {

void CreateForms() {
    InitAppResources();
    fmMain = new TfmMain();
    fmAbout = new TfmAbout(fmMain);
    fmOptions = new TfmOptions(fmMain);
    fmReplaceOptions = new TfmReplaceOptions(fmMain);
    fmProgress = new TfmProgress(fmMain);
    fmSelectVars = new TfmSelectVars(fmMain);
    fmHelp = new TfmHelp(fmMain);
}

void DestroyForms() {
    TfmMain* main = fmMain;
    fmAbout = nullptr;
    fmOptions = nullptr;
    fmReplaceOptions = nullptr;
    fmProgress = nullptr;
    fmSelectVars = nullptr;
    fmHelp = nullptr;
    fmMain = nullptr;
    delete main;
}

} // namespace torvi
