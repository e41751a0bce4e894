#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Dorvik/GentleUpdateReminders.hpp"
#include "Dorvik/ObservationRegistrar.hpp"
#include "Dorvik/UpdateReminder.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Updates/SoftwareUpdater.hpp"

namespace dorvik {

// The application's side of software updates. The update service exists only when the bundle
// turns updates on ("DorvikUpdatesEnabled" true in its settings); then it is started, and its
// state (automatic checks, the last check, whether a check may start now, a failure to start)
// is kept here as observable properties for the settings, beside the gentle reminder of a
// scheduled update for the status item. Main thread.
class Updater {
 public:
  enum class Property { automaticallyChecks, lastCheck, canCheck, startupError, reminder };
  using Date = platform::SoftwareUpdater::Date;
  // Makes the update service, which tells `delegate` how it shows updates.
  using ServiceFactory =
      std::function<std::unique_ptr<platform::SoftwareUpdater>(platform::UpdateUserDriverDelegate& delegate)>;

  static constexpr const char* enabledKey = "DorvikUpdatesEnabled";

  Updater(const platform::Bundle& bundle, const ServiceFactory& makeService);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The update service; none while updates are off.
  platform::SoftwareUpdater* controller() const { return controller_.get(); }

  bool automaticallyChecks() const { return automaticallyChecks_; }
  void setAutomaticallyChecks(bool value) {
    observers_.assign(automaticallyChecks_, value, Property::automaticallyChecks);
  }
  const std::optional<Date>& lastCheck() const { return lastCheck_; }
  bool canCheck() const { return canCheck_; }
  const std::optional<std::string>& startupError() const { return startupError_; }
  const UpdateReminder& reminder() const { return reminder_; }

  platform::Subscription observe(Property property, std::function<void()> observer) {
    return observers_.observe(property, std::move(observer));
  }

  // After every change of the reminder.
  std::function<void()> onReminderChange = [] {};

 private:
  void found(const std::string& version, bool inFocus);
  void finished();

  // Declared before the service, which calls it, so that it goes after the service.
  GentleUpdateReminders reminders_;
  std::unique_ptr<platform::SoftwareUpdater> controller_;
  bool automaticallyChecks_ = false;
  std::optional<Date> lastCheck_;
  bool canCheck_ = false;
  std::optional<std::string> startupError_;
  UpdateReminder reminder_;
  ObservationRegistrar<Property> observers_;
  std::array<platform::Subscription, 3> observations_;  // of the service; declared last, they end first
};

}  // namespace dorvik
