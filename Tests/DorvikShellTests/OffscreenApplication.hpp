#pragma once

#include <filesystem>

namespace shelltest {

// Makes sure the process runs a QApplication on Qt's offscreen platform (created on the first
// call, on the main thread, and kept until the process ends): widgets are laid out and drawn,
// and nothing needs a display.
void startOffscreenApplication();

// The folder of the pictures the shell tests take, in the build folder.
std::filesystem::path screenshotFolder();

}  // namespace shelltest
