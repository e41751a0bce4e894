#pragma once

#include <memory>

#include "Dorvik/KeyDownMonitor.hpp"
#include "Dorvik/ShellView.hpp"

namespace dorvik {

class StatusItemController;
class PermissionsWindowController;
class SettingsWindowController;

// Makes the views of the shell's view-models on the desktop.
class ShellViews {
 public:
  virtual ~ShellViews() = default;
  // The status item in the menu bar (the desktop's tray), showing `controller`.
  virtual std::unique_ptr<ShellView> makeStatusItem(StatusItemController& controller) = 0;
  // The permissions window, hidden until shown.
  virtual std::unique_ptr<WindowView> makePermissionsWindow(PermissionsWindowController& controller) = 0;
  // The settings window, hidden until shown.
  virtual std::unique_ptr<WindowView> makeSettingsWindow(SettingsWindowController& controller) = 0;
  // The keys pressed in the application's windows, for recording a new hotkey.
  virtual KeyDownMonitor& keyDownMonitor() = 0;
};

}  // namespace dorvik
