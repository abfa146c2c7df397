#pragma once

namespace torvi {

// Lets SIGTERM (a logout, `kill`), SIGINT (Ctrl+C in the terminal the tool was started from) and SIGHUP
// (that terminal closed) close the tool as the user would close its main window: a running operation is
// cancelled first and the window closes once it has ended, so the settings are saved as on every close.
// The same signal a second time ends the tool at once. Call once the main window exists; later calls do
// nothing.
void CloseOnStopSignals();

} // namespace torvi
