#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Dorvik/LaunchAtLoginModel.hpp"
#include "Dorvik/SettingsControls.hpp"
#include "Dorvik/SettingsEdit.hpp"
#include "Platform/SystemSettings/SystemSettings.hpp"

namespace dorvik {

// The settings' section "General": launching at login and the appearance. Built anew for
// every drawing; it keeps nothing of its own.
class GeneralSection {
 public:
  static constexpr std::string_view title = "General";
  static constexpr std::string_view appearanceCaption = "Light or dark for Dorvik's own windows; System follows macOS.";

  GeneralSection(SettingsEdit edit, LaunchAtLoginModel& loginItem, platform::SystemSettings& systemSettings)
      : edit_(std::move(edit)), loginItem_(loginItem), systemSettings_(systemSettings) {}

  Toggle launchAtLogin() const;
  // The login item's condition, secondary; nothing when there is nothing to say.
  std::optional<Caption> loginNote() const;
  bool showsOpenLoginItems() const { return loginItem_.state().showsOpenSettings; }
  // Why the last change of the switch failed, red.
  std::optional<Caption> loginFailure() const;
  Picker appearance() const;

  // Registers or unregisters the login item, then shows what the system reports.
  void setLaunchAtLogin(bool on) { loginItem_.turn(on); }
  // "Open Login Items Settings…".
  void openLoginItems() { systemSettings_.open(platform::SettingsPane::loginItems); }
  void chooseAppearance(std::size_t index);

 private:
  SettingsEdit edit_;
  LaunchAtLoginModel& loginItem_;
  platform::SystemSettings& systemSettings_;
};

}  // namespace dorvik
