/*
 * Checks how PermissionState turns microphone access and two accessibility flags into readiness, a
 * blocking failure and the two rows shown in permission settings. Each state is built from an
 * access value and two booleans. The cases show the first boolean as accessibility trust and the
 * second as whether the accessibility prompt has already been shown. Readiness needs both a
 * granted microphone and trust.
 */
#include <gtest/gtest.h>

#include "DorvikCore/PermissionState.hpp"

using namespace dorvik;

namespace {

using Access = MicrophoneAccess;

// Only granted access with trust is ready. In the notDetermined case both permissions are missing,
// and the expected failure is the microphone one, so the microphone is reported first. The
// prompted flag changes neither result in any case here.
TEST(PermissionState, ReadinessAndTheBlockingFailureReportTheMicrophoneFirst) {
  const struct {
    PermissionState state;
    bool ready;
    std::optional<FailureReason> failure;
  } cases[] = {
      {{Access::granted, true, false}, true, std::nullopt},
      {{Access::granted, false, true}, false, FailureReason::accessibilityPermission()},
      {{Access::denied, true, false}, false, FailureReason::microphonePermission()},
      {{Access::notDetermined, false, false}, false, FailureReason::microphonePermission()},
      {{Access::restricted, false, true}, false, FailureReason::microphonePermission()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.state.isReady(), c.ready);
    EXPECT_EQ(c.state.blockingFailure(), c.failure);
  }
  // Pins the exact text of promptedKey, so any rename of the key shows up as a failure here.
  EXPECT_EQ(PermissionState::promptedKey, "accessibilityPrompted");
}

// Both accessibility flags are passed as false, so each row depends on microphone access alone.
// Denied and restricted share the settings action and button title but have different detail text.
// Only granted marks the row done, with no action and no button title.
TEST(PermissionState, MicrophoneRows) {
  const struct {
    Access access;
    PermissionRow row;
  } cases[] = {
      {Access::notDetermined,
       {"Microphone", "Needed to hear you while you hold the hotkey. Audio stays on this Mac.", false,
        PermissionAction::requestMicrophone, "Allow Microphone\u2026"}},
      {Access::denied,
       {"Microphone",
        "Microphone access is off. Turn Dorvik on in System Settings \u203A Privacy & Security \u203A Microphone.",
        false, PermissionAction::openMicrophoneSettings, "Open Microphone Settings"}},
      {Access::restricted,
       {"Microphone",
        "A device policy blocks the microphone (MDM or Screen Time). Ask the administrator, or check System "
        "Settings.",
        false, PermissionAction::openMicrophoneSettings, "Open Microphone Settings"}},
      {Access::granted, {"Microphone", "Granted.", true, PermissionAction::none, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((PermissionState{c.access, false, false}.microphoneRow()), c.row) << c.row.detail;
  }
}

// Trust alone yields the granted row, whatever the prompted flag or microphone access. Without
// trust, a prompted state points to the settings pane and explains re-adding the app. An
// unprompted one offers the prompt action instead.
TEST(PermissionState, AccessibilityRowsLetTrustWinOverThePromptedFlag) {
  const PermissionRow granted{"Accessibility", "Granted.", true, PermissionAction::none, std::nullopt};
  EXPECT_EQ((PermissionState{Access::denied, true, true}.accessibilityRow()), granted);
  EXPECT_EQ((PermissionState{Access::denied, true, false}.accessibilityRow()), granted);
  EXPECT_EQ((PermissionState{Access::granted, false, true}.accessibilityRow()),
            (PermissionRow{"Accessibility",
                           "Turn Dorvik on in System Settings \u203A Privacy & Security \u203A Accessibility. If it is "
                           "on but still not granted, remove it with \u201C\u2212\u201D and add it again: a rebuilt "
                           "copy has a new signature.",
                           false, PermissionAction::openAccessibilitySettings, "Open Accessibility Settings"}));
  EXPECT_EQ((PermissionState{Access::granted, false, false}.accessibilityRow()),
            (PermissionRow{"Accessibility",
                           "Needed to type into the focused app and to read back what you dictated so it can be "
                           "edited.",
                           false, PermissionAction::promptAccessibility, "Grant Accessibility\u2026"}));
}

}  // namespace
