/*
 * Turns a PermissionState snapshot into the failure that blocks dictation and into the text, state
 * and button of each row in the permissions window.
 */
#include "DorvikCore/PermissionState.hpp"

#include <string>

#include "DorvikCore/Product.hpp"

namespace dorvik {

// Checks the microphone first, so with both permissions missing the microphone failure is
// reported. Any microphone state other than granted, notDetermined included, blocks.
std::optional<FailureReason> PermissionState::blockingFailure() const {
  if (microphone != MicrophoneAccess::granted) return FailureReason::microphonePermission();
  if (!accessibilityTrusted) return FailureReason::accessibilityPermission();
  return std::nullopt;
}

PermissionRow PermissionState::microphoneRow() const {
  const std::string title = "Microphone";
  // notDetermined can still be asked for directly, so its row requests access. denied and
  // restricted can only be changed in System Settings, so both rows open the microphone pane.
  switch (microphone) {
    case MicrophoneAccess::notDetermined:
      return {title, "Needed to hear you while you hold the hotkey. Audio stays on this Mac.", false,
              PermissionAction::requestMicrophone, "Allow Microphone\u2026"};
    case MicrophoneAccess::denied:
      return {title,
              "Microphone access is off. Turn " + std::string(Product::name) +
                  " on in System Settings \u203A Privacy & Security \u203A Microphone.",
              false, PermissionAction::openMicrophoneSettings, "Open Microphone Settings"};
    case MicrophoneAccess::restricted:
      return {title,
              "A device policy blocks the microphone (MDM or Screen Time). Ask the administrator, or check "
              "System Settings.",
              false, PermissionAction::openMicrophoneSettings, "Open Microphone Settings"};
    // granted breaks out so that it shares the granted row below. Listing every enumerator without
    // a default lets the compiler flag a new state that has no case.
    case MicrophoneAccess::granted:
      break;
  }
  return {title, "Granted.", true, PermissionAction::none, std::nullopt};
}

PermissionRow PermissionState::accessibilityRow() const {
  const std::string title = "Accessibility";
  // Trust is checked before the prompted flag, so once trusted the row reads as granted whatever
  // was recorded.
  if (accessibilityTrusted) return {title, "Granted.", true, PermissionAction::none, std::nullopt};
  // Once a prompt has been recorded, the row stops offering the prompt and opens the accessibility
  // pane instead.
  if (accessibilityPrompted) {
    return {title,
            "Turn " + std::string(Product::name) +
                " on in System Settings \u203A Privacy & Security \u203A Accessibility. If it is on but still "
                "not granted, remove it with \u201C\u2212\u201D and add it again: a rebuilt copy has a new signature.",
            false, PermissionAction::openAccessibilitySettings, "Open Accessibility Settings"};
  }
  return {title, "Needed to type into the focused app and to read back what you dictated so it can be edited.", false,
          PermissionAction::promptAccessibility, "Grant Accessibility\u2026"};
}

}  // namespace dorvik
