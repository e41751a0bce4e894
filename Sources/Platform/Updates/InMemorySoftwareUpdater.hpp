#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/Listeners.hpp"
#include "Platform/Updates/SoftwareUpdater.hpp"

namespace platform {

// An updater whose feed and user are played by a test: it reports what the test sets, starts
// or fails to start as told, and plays the user driver's side of an update session against
// the delegate it was given.
class InMemorySoftwareUpdater final : public SoftwareUpdater {
 public:
  explicit InMemorySoftwareUpdater(UpdateUserDriverDelegate& delegate) : delegate_(delegate) {}

  void startUpdater() override;
  std::optional<Date> lastUpdateCheckDate() const override { return lastCheck_; }
  bool canCheckForUpdates() const override { return canCheck_; }
  bool automaticallyChecksForUpdates() const override { return automaticallyChecks_; }
  void setAutomaticallyChecksForUpdates(bool checks) override;
  void checkForUpdates() override { ++userChecks_; }
  Subscription observe(Property property, std::function<void()> observer) override {
    return listeners_->add(property, std::move(observer));
  }

  // The test's side.
  void setStartFailure(std::optional<std::string> message) { startFailure_ = std::move(message); }
  bool started() const { return started_; }
  int userChecks() const { return userChecks_; }
  void setLastUpdateCheckDate(std::optional<Date> date);
  void setCanCheckForUpdates(bool can);
  // Whether a change of automatic checks is refused (the property then stays).
  void setRefusesAutomaticChecks(bool refuses) { refusesAutomaticChecks_ = refuses; }
  // A check found `version`: the driver asks the delegate whether it shows a scheduled update
  // itself (always for one the user asked for), then announces it. Answers whether it did.
  bool findUpdate(const std::string& version, bool scheduled, bool immediateFocus);
  void userAttends(const std::string& version) { delegate_.standardUserDriverDidReceiveUserAttention({version}); }
  void finishSession() { delegate_.standardUserDriverWillFinishUpdateSession(); }

 private:
  template <class T>
  void assign(T& field, T value, Property property) {
    if (field == value) return;
    field = std::move(value);
    listeners_->notify(property);
  }

  UpdateUserDriverDelegate& delegate_;
  std::shared_ptr<Listeners<Property>> listeners_ = Listeners<Property>::make();
  std::optional<std::string> startFailure_;
  bool started_ = false;
  std::optional<Date> lastCheck_;
  bool canCheck_ = false;
  bool automaticallyChecks_ = false;
  bool refusesAutomaticChecks_ = false;
  int userChecks_ = 0;
};

}  // namespace platform
