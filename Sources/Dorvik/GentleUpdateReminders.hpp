#pragma once

#include <functional>
#include <string>

#include "Platform/Updates/SoftwareUpdater.hpp"

namespace dorvik {

// The update service's user-driver delegate: it opts into gentle reminders, so that a
// scheduled update the service does not show in front is announced by the status item
// instead, and passes on when such an update is found and when the user is done with it.
class GentleUpdateReminders final : public platform::UpdateUserDriverDelegate {
 public:
  bool supportsGentleScheduledUpdateReminders() const override { return true; }
  // The service shows a scheduled update itself only when it is in immediate focus.
  bool standardUserDriverShouldHandleShowingScheduledUpdate(const platform::UpdateItem&,
                                                            bool immediateFocus) override {
    return immediateFocus;
  }
  void standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate,
                                                 const platform::UpdateItem& update) override {
    if (onFound) onFound(update.displayVersionString, handleShowingUpdate);
  }
  void standardUserDriverDidReceiveUserAttention(const platform::UpdateItem&) override {
    if (onFinished) onFinished();
  }
  void standardUserDriverWillFinishUpdateSession() override {
    if (onFinished) onFinished();
  }

  // An update's version and whether the service shows it itself (in focus).
  std::function<void(const std::string& version, bool inFocus)> onFound;
  std::function<void()> onFinished;
};

}  // namespace dorvik
