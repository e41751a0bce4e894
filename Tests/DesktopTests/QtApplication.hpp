#pragma once

namespace desktop {

// Makes sure the process runs a QApplication on the display of the session (created on the
// first call, on the main thread, and kept until the process ends).
void startQtApplication();
// Handles the Qt events waiting now.
void pumpQtEvents();

}  // namespace desktop
