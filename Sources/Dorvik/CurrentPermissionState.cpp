/*
 * Gathers the permission state from the audio system, the accessibility trust check, the key
 * poster and the user defaults into one PermissionState, mapping capture authorization onto
 * MicrophoneAccess.
 */
#include "Dorvik/CurrentPermissionState.hpp"

namespace dorvik {

namespace {

MicrophoneAccess microphoneAccess(platform::CaptureAuthorization authorization) {
  switch (authorization) {
    case platform::CaptureAuthorization::notDetermined: return MicrophoneAccess::notDetermined;
    case platform::CaptureAuthorization::restricted: return MicrophoneAccess::restricted;
    case platform::CaptureAuthorization::denied: return MicrophoneAccess::denied;
    case platform::CaptureAuthorization::authorized: return MicrophoneAccess::granted;
  }
  // Reached only for a value outside the four cases; such a value is treated as not yet asked.
  return MicrophoneAccess::notDetermined;
}

}  // namespace

PermissionState currentPermissionState(const platform::AudioSystem& audio, const platform::Accessibility& accessibility,
                                       const platform::KeyPoster& keys, const platform::UserDefaults& defaults) {
  PermissionState state;
  state.microphone = microphoneAccess(audio.captureAuthorization());
  // Both must hold; a trusted process that cannot post keys counts as untrusted.
  state.accessibilityTrusted = accessibility.isProcessTrusted() && keys.isAvailable();
  state.accessibilityPrompted = defaults.boolean(PermissionState::promptedKey);
  return state;
}

}  // namespace dorvik
