#pragma once

#include <optional>
#include <string_view>

#include "DorvikCore/FailureReason.hpp"
#include "DorvikCore/PermissionRow.hpp"

namespace dorvik {

// The platform's answer on microphone access.
enum class MicrophoneAccess { notDetermined, denied, restricted, granted };

// A snapshot of the two permissions dictation needs, and whether the user was already
// prompted for accessibility.
struct PermissionState {
  // The user-defaults key of `accessibilityPrompted`.
  static constexpr std::string_view promptedKey = "accessibilityPrompted";

  MicrophoneAccess microphone = MicrophoneAccess::notDetermined;
  bool accessibilityTrusted = false;
  bool accessibilityPrompted = false;

  bool isReady() const { return microphone == MicrophoneAccess::granted && accessibilityTrusted; }
  // What stops a dictation, the microphone first; nothing when ready.
  std::optional<FailureReason> blockingFailure() const;
  PermissionRow microphoneRow() const;
  PermissionRow accessibilityRow() const;

  bool operator==(const PermissionState&) const = default;
};

}  // namespace dorvik
