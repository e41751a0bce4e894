#include "DorvikShellTests/OffscreenApplication.hpp"

#include <QApplication>

#include <cstdlib>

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
