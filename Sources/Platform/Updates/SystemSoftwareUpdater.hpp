#pragma once

#include "Platform/Updates/SoftwareUpdater.hpp"

namespace platform {

// The update service of this build. No update feed is configured for it, so it cannot start
// and checks nothing: the application keeps updates off unless its bundle turns them on, and
// then shows why they cannot start.
class SystemSoftwareUpdater final : public SoftwareUpdater {
 public:
  // Throws UpdateError.
  void startUpdater() override;
  std::optional<Date> lastUpdateCheckDate() const override { return std::nullopt; }
  bool canCheckForUpdates() const override { return false; }
  bool automaticallyChecksForUpdates() const override { return false; }
  void setAutomaticallyChecksForUpdates(bool) override {}
  void checkForUpdates() override {}
  // Nothing ever changes.
  Subscription observe(Property, std::function<void()>) override { return {}; }
};

}  // namespace platform
