#pragma once

#include "DorvikCore/PermissionState.hpp"
#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/KeyPoster.hpp"
#include "Platform/Audio/AudioSystem.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace dorvik {

// The permission state as the desktop reports it now: microphone access, accessibility
// trust (asked without prompting) and whether the user was already prompted for it
// ("accessibilityPrompted" in the user defaults; absent reads as no). Dictation types into
// other applications, so the process counts as trusted only while keys can be posted too.
// Main thread.
PermissionState currentPermissionState(const platform::AudioSystem& audio, const platform::Accessibility& accessibility,
                                       const platform::KeyPoster& keys, const platform::UserDefaults& defaults);

}  // namespace dorvik
