/*
 * Turns the updater's current state into the rows of the Updates section and passes the section's
 * two actions on to the update service. Each row reads the updater afresh on every call. Whether
 * the service exists decides each row: without it the toggle is disabled and a note explains why.
 */
#include "Dorvik/UpdatesSection.hpp"

namespace dorvik {

Toggle UpdatesSection::automaticChecks() const {
  return {"Check for updates automatically", updater_.automaticallyChecks(), updater_.controller() != nullptr};
}

Caption UpdatesSection::schedule() const {
  return {"Once a day, from " + std::string(UpdateSettings::updateHost) +
          ". An update installs only if it carries Dorvik's signature."};
}

std::string UpdatesSection::status() const {
  return UpdateSettings::statusText(updater_.startupError(), updater_.lastCheck(), format_);
}

std::optional<Caption> UpdatesSection::note() const {
  // The note exists only when no service does, so any existing service means no note.
  const auto note = UpdateSettings::note(updater_.controller() != nullptr);
  if (!note) return std::nullopt;
  return Caption{*note};
}

void UpdatesSection::setAutomaticChecks(bool on) {
  bool accepted = false;
  if (auto* controller = updater_.controller()) {
    controller->setAutomaticallyChecksForUpdates(on);
    // The value is read back after setting, so the toggle shows what the service kept rather than
    // what was asked. With no service it shows off.
    accepted = controller->automaticallyChecksForUpdates();
  }
  updater_.setAutomaticallyChecks(accepted);
}

void UpdatesSection::checkNow() {
  // The application is activated even when there is no service to check.
  application_.activate();
  if (auto* controller = updater_.controller()) controller->checkForUpdates();
}

}  // namespace dorvik
