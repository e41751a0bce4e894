#include "DesktopTests/QtApplication.hpp"

#include <QApplication>

namespace desktop {

void startQtApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "DesktopTests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // kept: Qt is torn down with the process
}

void pumpQtEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

}  // namespace desktop
