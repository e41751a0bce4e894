/*
 * Builds the texts of the settings' update section from plain inputs. It gives a note only when
 * updates are off, and a status line in which a start-up failure takes the place of the last-check
 * date.
 */
#include "Dorvik/UpdateSettings.hpp"

namespace dorvik::UpdateSettings {

std::optional<std::string> note(bool updatesEnabled) {
  if (updatesEnabled) return std::nullopt;
  return "Updates are off in development builds. Release builds check " + std::string(updateHost) +
         " for signed updates.";
}

std::string lastCheckText(const std::optional<Date>& lastCheck, const DateFormat& format) {
  // Without a date no check has been recorded, and the caller's formatter is not called.
  if (!lastCheck) return "Not checked yet";
  return "Last checked " + format(*lastCheck);
}

std::string statusText(const std::optional<std::string>& startupError, const std::optional<Date>& lastCheck,
                       const DateFormat& format) {
  if (startupError) return "Updates can't start: " + *startupError;
  return lastCheckText(lastCheck, format);
}

}  // namespace dorvik::UpdateSettings
