#pragma once

#include "Dorvik/Qt/QtKeyDownMonitor.hpp"
#include "Dorvik/ShellViews.hpp"

namespace dorvik {

// The shell's views as Qt widgets. Needs the QApplication; main thread.
class QtShellViews final : public ShellViews {
 public:
  std::unique_ptr<ShellView> makeStatusItem(StatusItemController& controller) override;
  std::unique_ptr<WindowView> makePermissionsWindow(PermissionsWindowController& controller) override;
  std::unique_ptr<WindowView> makeSettingsWindow(SettingsWindowController& controller) override;
  KeyDownMonitor& keyDownMonitor() override { return keys_; }

 private:
  QtKeyDownMonitor keys_;
};

}  // namespace dorvik
