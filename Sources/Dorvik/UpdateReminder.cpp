/*
 * Keeps the version only for updates found out of focus, and builds the menu title from it,
 * without a version when the stored one is empty.
 */
#include "Dorvik/UpdateReminder.hpp"

namespace dorvik {

void UpdateReminder::scheduledUpdateFound(const std::string& version, bool inFocus) {
  if (!inFocus) availableVersion = version;
}

void UpdateReminder::sessionFinished() { availableVersion.reset(); }

std::optional<std::string> UpdateReminder::menuTitle() const {
  if (!availableVersion) return std::nullopt;
  if (availableVersion->empty()) return "Update available\u2026";
  return "Update available: " + *availableVersion + "\u2026";
}

}  // namespace dorvik
