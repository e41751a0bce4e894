#pragma once

#include "Dorvik/Qt/QtKeyDownMonitor.hpp"
#include "Dorvik/ShellActions.hpp"
#include "Dorvik/ShellViews.hpp"

namespace dorvik {

// The shell's views as Qt widgets, whose menus and controls run through `actions`. Needs the
// QApplication; main thread.
class QtShellViews final : public ShellViews {
 public:
  explicit QtShellViews(ShellActions& actions) : actions_(actions) {}

  std::unique_ptr<ShellView> makeStatusItem(StatusItemController& controller) override;
  std::unique_ptr<WindowView> makePermissionsWindow(PermissionsWindowController& controller) override;
  std::unique_ptr<WindowView> makeSettingsWindow(SettingsWindowController& controller) override;
  KeyDownMonitor& keyDownMonitor() override { return keys_; }

 private:
  ShellActions& actions_;
  QtKeyDownMonitor keys_;
};

}  // namespace dorvik
