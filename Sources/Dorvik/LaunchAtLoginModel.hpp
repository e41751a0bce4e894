#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Dorvik/ObservationRegistrar.hpp"
#include "DorvikCore/LaunchAtLogin.hpp"
#include "DorvikCore/LoginItemService.hpp"

namespace dorvik {

// What the settings show beside their launch-at-login switch: whether it is on, a note on the
// login item's condition, whether to offer the desktop's settings, and the failure of the last
// change. It follows the login item only when asked: at construction, when the settings come
// on screen (reloadState) and after the switch is used (turn). Main thread.
class LaunchAtLoginModel {
 public:
  enum class Property { state, message };

  // Reads the service's status once.
  explicit LaunchAtLoginModel(std::unique_ptr<LoginItemService> service);

  LoginItemService& service() { return *service_; }

  const LaunchAtLoginState& state() const { return state_; }
  void setState(LaunchAtLoginState state) { observers_.assign(state_, std::move(state), Property::state); }
  const std::optional<std::string>& message() const { return message_; }
  void setMessage(std::optional<std::string> message) {
    observers_.assign(message_, std::move(message), Property::message);
  }
  platform::Subscription observe(Property property, std::function<void()> observer) {
    return observers_.observe(property, std::move(observer));
  }

  // The state of the login item as the system reports it now.
  void reloadState();
  // The switch turned to `on`: registers or unregisters as needed, keeps the failure's text
  // (none on success), then shows what the system reports.
  void turn(bool on);

 private:
  std::unique_ptr<LoginItemService> service_;
  LaunchAtLoginState state_;
  std::optional<std::string> message_;
  ObservationRegistrar<Property> observers_;
};

}  // namespace dorvik
