#pragma once

#include <optional>
#include <string>

#include "DorvikCore/LoginItemService.hpp"

namespace dorvik {

// What the settings' launch-at-login switch shows.
struct LaunchAtLoginState {
  bool isOn = false;
  std::optional<std::string> note;  // shown under the switch
  bool showsOpenSettings = false;   // the button that opens the system's Login Items settings

  bool operator==(const LaunchAtLoginState&) const = default;
};

namespace LaunchAtLogin {

LaunchAtLoginState state(LoginItemStatus status);

// Turns launching at login on or off unless it already is; a refusal of the system comes
// back as a note, never as an error. The caller reads the status afresh afterwards, so the
// switch shows what really happened.
std::optional<std::string> set(bool on, LoginItemService& service);

}  // namespace LaunchAtLogin

}  // namespace dorvik
