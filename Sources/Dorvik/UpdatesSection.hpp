#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Dorvik/Application.hpp"
#include "Dorvik/SettingsControls.hpp"
#include "Dorvik/UpdateSettings.hpp"
#include "Dorvik/Updater.hpp"

namespace dorvik {

// The settings' section "Updates": automatic checks, the last check and "Check Now". Built
// anew for every drawing; it keeps nothing of its own.
class UpdatesSection {
 public:
  static constexpr std::string_view title = "Updates";

  // `format` writes the date of the last check.
  UpdatesSection(Updater& updater, Application& application, UpdateSettings::DateFormat format)
      : updater_(updater), application_(application), format_(std::move(format)) {}

  // Off and disabled while this build has no updates.
  Toggle automaticChecks() const;
  Caption schedule() const;
  // The label of the "Check Now" row: a failure to start, or when updates were last checked.
  std::string status() const;
  bool checkNowEnabled() const { return updater_.controller() && updater_.canCheck(); }
  // Why updates are off, while they are.
  std::optional<Caption> note() const;

  // Asks the update service and shows what it accepted.
  void setAutomaticChecks(bool on);
  // Brings the application forward and checks now.
  void checkNow();

 private:
  Updater& updater_;
  Application& application_;
  UpdateSettings::DateFormat format_;
};

}  // namespace dorvik
