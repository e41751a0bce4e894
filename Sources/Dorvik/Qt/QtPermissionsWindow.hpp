#pragma once

#include <memory>

#include "Dorvik/ShellView.hpp"

class QWidget;

namespace dorvik {

class PermissionsWindowController;
class ShellActions;

// The permissions window: an introduction, a row for each permission (its title, what it is
// for, the one step that moves it forward) and the buttons "Check Again" and "Done", which is
// the default button and enabled only once both permissions are granted.
//
// The buttons run through the shell's actions. Needs the QApplication; main thread. The
// controller outlives its view.
class QtPermissionsWindow final : public WindowView {
 public:
  QtPermissionsWindow(PermissionsWindowController& controller, ShellActions& actions);
  ~QtPermissionsWindow() override;
  QtPermissionsWindow(const QtPermissionsWindow&) = delete;
  QtPermissionsWindow& operator=(const QtPermissionsWindow&) = delete;

  void update() override;
  void show() override;
  void close() override;
  bool isVisible() const override;

  // The window, for pictures of it.
  QWidget& window();

 private:
  struct Widgets;
  std::unique_ptr<Widgets> widgets_;
};

}  // namespace dorvik
