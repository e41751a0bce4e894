#include "Dorvik/Updater.hpp"

#include <utility>

#include "Platform/Core/Error.hpp"

namespace dorvik {

using platform::SoftwareUpdater;

Updater::Updater(const platform::Bundle& bundle, const ServiceFactory& makeService) {
  // Anything but a boolean true (missing, false, another kind of value) leaves updates off
  // for the life of the process.
  if (bundle.infoBoolean(enabledKey) == true) controller_ = makeService(reminders_);
  // The service and its callbacks live no longer than this updater.
  reminders_.onFound = [this](const std::string& version, bool inFocus) { found(version, inFocus); };
  reminders_.onFinished = [this] { finished(); };
  if (!controller_) return;

  // Each observation takes the service's value at once, and every new value afterwards.
  const auto follow = [this](SoftwareUpdater::Property property, auto read) {
    const auto take = [this, read] { read(*controller_); };
    take();
    return controller_->observe(property, take);
  };
  observations_ = {
      follow(SoftwareUpdater::Property::lastUpdateCheckDate,
             [this](const SoftwareUpdater& service) {
               observers_.assign(lastCheck_, service.lastUpdateCheckDate(), Property::lastCheck);
             }),
      follow(SoftwareUpdater::Property::canCheckForUpdates,
             [this](const SoftwareUpdater& service) {
               observers_.assign(canCheck_, service.canCheckForUpdates(), Property::canCheck);
             }),
      follow(SoftwareUpdater::Property::automaticallyChecksForUpdates,
             [this](const SoftwareUpdater& service) { setAutomaticallyChecks(service.automaticallyChecksForUpdates()); }),
  };
  try {
    controller_->startUpdater();
  } catch (const platform::Error& error) {
    // The service stays; its observed values stay what it reports.
    observers_.assign(startupError_, std::optional(error.localizedDescription()), Property::startupError);
  }
}

void Updater::found(const std::string& version, bool inFocus) {
  UpdateReminder next = reminder_;
  next.scheduledUpdateFound(version, inFocus);
  if (observers_.assign(reminder_, std::move(next), Property::reminder)) onReminderChange();
}

void Updater::finished() {
  if (!reminder_.availableVersion) return;
  UpdateReminder next = reminder_;
  next.sessionFinished();
  observers_.assign(reminder_, std::move(next), Property::reminder);
  onReminderChange();
}

}  // namespace dorvik
