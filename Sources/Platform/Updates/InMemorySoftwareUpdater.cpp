/*
 * Implements the test updater's behavior. Setters go through assign, which notifies a property's
 * observers only when its value really changes. findUpdate asks the delegate the driver's
 * questions and then announces the update.
 */
#include "Platform/Updates/InMemorySoftwareUpdater.hpp"

#include "Platform/Updates/UpdateError.hpp"

namespace platform {

void InMemorySoftwareUpdater::startUpdater() {
  if (startFailure_) throw UpdateError(*startFailure_);
  started_ = true;
}

void InMemorySoftwareUpdater::setAutomaticallyChecksForUpdates(bool checks) {
  if (!refusesAutomaticChecks_) assign(automaticallyChecks_, checks, Property::automaticallyChecksForUpdates);
}

void InMemorySoftwareUpdater::setLastUpdateCheckDate(std::optional<Date> date) {
  assign(lastCheck_, date, Property::lastUpdateCheckDate);
}

void InMemorySoftwareUpdater::setCanCheckForUpdates(bool can) { assign(canCheck_, can, Property::canCheckForUpdates); }

bool InMemorySoftwareUpdater::findUpdate(const std::string& version, bool scheduled, bool immediateFocus) {
  const UpdateItem update{version};
  // The || chain stops early: for a check the user asked for, or a delegate without gentle
  // reminders, the driver shows the update without asking.
  const bool driverShows =
      !scheduled || !delegate_.supportsGentleScheduledUpdateReminders() ||
      delegate_.standardUserDriverShouldHandleShowingScheduledUpdate(update, immediateFocus);
  delegate_.standardUserDriverWillHandleShowingUpdate(driverShows, update);
  return driverShows;
}

}  // namespace platform
