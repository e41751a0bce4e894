#pragma once

#include <optional>
#include <string>

namespace dorvik {

// What the permissions window does for a row's button.
enum class PermissionAction {
  none,
  requestMicrophone,          // ask the platform for audio-capture access
  openMicrophoneSettings,     // open the microphone pane of the privacy settings
  promptAccessibility,        // record the prompt and have the trust check prompt the user
  openAccessibilitySettings,  // open the accessibility pane of the privacy settings
};

// One row of the permissions window.
struct PermissionRow {
  std::string title;
  std::string detail;
  bool granted = false;
  PermissionAction action = PermissionAction::none;
  std::optional<std::string> actionTitle;  // the button's label; nothing: no button

  bool operator==(const PermissionRow&) const = default;
};

}  // namespace dorvik
