#pragma once

// The program's seven windows, created once at start in this order and reached through their one
// instance each: the main window, then the about, options, replace-options, progress, variable-selection
// and help dialogs. The dialogs belong to the main window and go with it.

namespace torvi {

class TfmMain;
class TfmAbout;
class TfmOptions;
class TfmReplaceOptions;
class TfmProgress;
class TfmSelectVars;
class TfmHelp;

extern TfmMain* fmMain;
extern TfmAbout* fmAbout;
extern TfmOptions* fmOptions;
extern TfmReplaceOptions* fmReplaceOptions;
extern TfmProgress* fmProgress;
extern TfmSelectVars* fmSelectVars;
extern TfmHelp* fmHelp;

// Creates the seven windows in order; the main window is created (and has read its settings) before
// the others exist.
void CreateForms();
// Frees them (the main window writes its settings) and clears the instances.
void DestroyForms();

} // namespace torvi
