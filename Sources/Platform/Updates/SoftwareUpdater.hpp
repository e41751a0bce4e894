#pragma once

// The service that keeps the application up to date: it checks an update feed, by itself on a
// schedule or when the user asks, and shows what it finds through its user driver. The
// application reads and observes the updater's state and tells the driver, through a
// delegate, how it wants scheduled updates announced. Main thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Core/Subscription.hpp"

namespace platform {

// An update found in the feed.
struct UpdateItem {
  std::string displayVersionString;
};

// What the user driver asks of the application about showing updates.
class UpdateUserDriverDelegate {
 public:
  virtual ~UpdateUserDriverDelegate() = default;

  // Whether the application announces scheduled updates itself, gently, instead of the
  // driver bringing a window forward while the user works.
  virtual bool supportsGentleScheduledUpdateReminders() const = 0;
  // Whether the driver itself shows a scheduled update that is `immediateFocus` (it arrived
  // right after launch or while the application is in front).
  virtual bool standardUserDriverShouldHandleShowingScheduledUpdate(const UpdateItem& update,
                                                                    bool immediateFocus) = 0;
  // The driver is about to show `update`; `handleShowingUpdate` tells whether it shows it
  // itself or leaves it to the application.
  virtual void standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem& update) = 0;
  // The user turned to the update the driver shows.
  virtual void standardUserDriverDidReceiveUserAttention(const UpdateItem& update) = 0;
  // The update session ends (installed, skipped, dismissed or failed).
  virtual void standardUserDriverWillFinishUpdateSession() = 0;
};

class SoftwareUpdater {
 public:
  enum class Property { lastUpdateCheckDate, canCheckForUpdates, automaticallyChecksForUpdates };
  using Date = std::chrono::system_clock::time_point;

  virtual ~SoftwareUpdater() = default;

  // Starts checking by the schedule. Throws a platform::Error when the updater cannot work
  // (for one, when it has no feed to check).
  virtual void startUpdater() = 0;

  virtual std::optional<Date> lastUpdateCheckDate() const = 0;
  // Whether a check may start now (none is under way and the updater works).
  virtual bool canCheckForUpdates() const = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  // The updater may refuse; read the property back to learn what holds.
  virtual void setAutomaticallyChecksForUpdates(bool checks) = 0;

  // A check the user asked for: the driver shows what it finds, in front.
  virtual void checkForUpdates() = 0;

  // Calls `observer` after each change of `property`, until the subscription ends.
  virtual Subscription observe(Property property, std::function<void()> observer) = 0;
};

}  // namespace platform
