#include "DorvikShellTests/OffscreenApplication.hpp"

#include <QApplication>

#include <cstdlib>

// Fontconfig's caches, which Qt's font database holds until the process ends, are not freed
// at exit: not a leak of ours for the leak checker of sanitizer builds to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace shelltest {

void startOffscreenApplication() {
  if (QCoreApplication::instance()) return;
  // Whatever display the tests were started on: pictures and layouts are the same everywhere.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "DorvikShellTests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // kept: Qt is torn down with the process
}

std::filesystem::path screenshotFolder() {
  const std::filesystem::path folder = DORVIK_SCREENSHOT_FOLDER;
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace shelltest
