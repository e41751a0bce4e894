// The permissions window's model: the rows for each reading, the step each row offers, the
// polling while the window is visible, and every reading handed to the owner.

#include "Dorvik/PermissionsWindowController.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DorvikCore/PermissionState.hpp"
#include "DorvikTests/Desktop/ShellFakes.hpp"
#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/Accessibility/InMemoryKeyPoster.hpp"
#include "Platform/Audio/InMemoryAudioSystem.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/SystemSettings/InMemorySystemSettings.hpp"
#include "Platform/UserDefaults/FileUserDefaults.hpp"
#include "Platform/UserDefaults/InMemoryUserDefaults.hpp"
#include "Support/ManualClock.hpp"
#include "Support/TemporaryDirectory.hpp"

using dorvik::MicrophoneAccess;
using dorvik::PermissionRowContent;
using dorvik::PermissionsWindowController;
using dorvik::PermissionState;
using platform::CaptureAuthorization;
using platform::SettingsPane;
using namespace std::chrono_literals;

namespace {

// make() hands the controller a RecordingWindow that logs to `log`. The controller owns the
// window, and the test keeps a raw pointer to inspect it.
class PermissionsWindowTest : public ::testing::Test {
 protected:
  std::shared_ptr<PermissionsWindowController> make() {
    auto controller = std::make_shared<PermissionsWindowController>(
        "\u2303\u2325Space",
        PermissionsWindowController::Services{loop, audio, accessibility, keys, defaults, settings});
    // The window writes its events into `log`, which the polling test counts.
    auto view = std::make_unique<shelltest::RecordingWindow>(log);
    window = view.get();
    controller->attach(std::move(view));
    // onChange is assigned only after construction and attach, so the reading taken in the
    // constructor is not recorded.
    controller->onChange = [this](const PermissionState& state) { readings.push_back(state); };
    return controller;
  }
  // Moving the clock runs each loop timer that comes due, including the polling tick.
  void advance(platform::Duration by) { clock->advance(by, loop); }

  std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
  platform::RunLoop loop{clock};
  platform::InMemoryAudioSystem audio;
  platform::InMemoryAccessibility accessibility;
  platform::InMemoryKeyPoster keys;
  platform::InMemoryUserDefaults defaults;
  platform::InMemorySystemSettings settings;
  shelltest::Log log;
  shelltest::RecordingWindow* window = nullptr;
  std::vector<PermissionState> readings;
};

// The in-memory fakes start with both permissions granted, so the first expectations need no
// setup.
TEST_F(PermissionsWindowTest, TheWindowIntroducesItselfAndWithBothGrantedEveryRowIsTickedAndDoneIsEnabled) {
  const auto controller = make();
  EXPECT_EQ(controller->title(), "Dorvik needs two permissions");
  EXPECT_EQ(controller->introduction(),
            "Dorvik listens only while you hold \u2303\u2325Space and transcribes on this Mac. Nothing is sent anywhere.");
  EXPECT_EQ(controller->microphoneRow(), (PermissionRowContent{"\u2713 Microphone", "Granted.", std::nullopt, std::nullopt}));
  EXPECT_EQ(controller->accessibilityRow(),
            (PermissionRowContent{"\u2713 Accessibility", "Granted.", std::nullopt, std::nullopt}));
  EXPECT_TRUE(controller->doneEnabled());
  EXPECT_TRUE(readings.empty());  // the first reading, at construction, reaches no owner

  // Without a way to post keys, nothing can be typed: accessibility is missing, Done is off.
  keys.setAvailable(false);
  // refresh takes a reading and passes it to onChange; this is the first one recorded.
  controller->refresh();
  EXPECT_EQ(controller->accessibilityRow().title, "Accessibility");
  EXPECT_EQ(controller->accessibilityRow().button, "Grant Accessibility\u2026");
  EXPECT_FALSE(controller->doneEnabled());
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_FALSE(readings[0].accessibilityTrusted);
}

TEST_F(PermissionsWindowTest, AskingForTheMicrophoneReadsThePermissionsAgainWhenTheAnswerArrives) {
  audio.setCaptureAuthorization(CaptureAuthorization::notDetermined);
  const auto controller = make();
  EXPECT_EQ(controller->microphoneRow().button, "Allow Microphone\u2026");
  // Tapping while undetermined requests capture access once. The answer comes back through the
  // loop, which is why runPending is needed before any reading arrives.
  controller->microphoneTapped();
  EXPECT_EQ(audio.captureAccessRequests(), 1);
  EXPECT_TRUE(readings.empty());  // the answer is taken on the main loop
  loop.runPending();
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].microphone, MicrophoneAccess::granted);
  EXPECT_EQ(controller->microphoneRow().title, "\u2713 Microphone");

  // Refused: the row offers the settings, which open at the microphone page.
  audio.setCaptureAuthorization(CaptureAuthorization::denied);
  controller->refresh();
  EXPECT_EQ(controller->microphoneRow().button, "Open Microphone Settings");
  // With access denied, the tap opens the microphone settings pane. It asks for nothing, and the
  // row gets no note.
  controller->microphoneTapped();
  EXPECT_EQ(settings.opened(), std::vector<SettingsPane>{SettingsPane::microphone});
  EXPECT_EQ(controller->microphoneRow().note, std::nullopt);
}

TEST_F(PermissionsWindowTest, AfterThePromptTheAccessibilityRowOpensTheSettingsOrSaysTheDesktopHasNone) {
  accessibility.setProcessTrusted(false);
  // The fake settings know no pane here, so the later attempt to open accessibility settings
  // cannot succeed.
  settings.setKnown({});
  const auto controller = make();
  // The first tap records promptedKey in the defaults and sends a reading, after which the row
  // offers the settings instead of the prompt.
  controller->accessibilityTapped();  // "Grant Accessibility…"
  EXPECT_TRUE(defaults.boolean(PermissionState::promptedKey));
  EXPECT_EQ(controller->accessibilityRow().button, "Open Accessibility Settings");
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_TRUE(readings[0].accessibilityPrompted);

  // The update count is saved so the test can show that the window was redrawn for the note.
  const int updates = window->updates;
  controller->accessibilityTapped();
  EXPECT_TRUE(settings.opened().empty());
  EXPECT_EQ(controller->accessibilityRow().note,
            "Dorvik doesn't know how to open these settings on this desktop.");
  EXPECT_GT(window->updates, updates);
  // The note appears on the accessibility row only.
  EXPECT_EQ(controller->microphoneRow().note, std::nullopt);

  // Granted later: the row is ticked and the note goes.
  accessibility.setProcessTrusted(true);
  controller->refresh();
  EXPECT_EQ(controller->accessibilityRow(),
            (PermissionRowContent{"\u2713 Accessibility", "Granted.", std::nullopt, std::nullopt}));
}

TEST_F(PermissionsWindowTest, APromptTheSettingsFileCannotRecordThrowsNothingAndIsOfferedAgain) {
  // The settings file's folder cannot be made: its parent is a file.
  testsupport::TemporaryDirectory folder;
  testsupport::writeFile(folder.path() / "not-a-folder", "");
  // The defaults file lives under a path whose parent is a regular file, so saving the prompt
  // cannot succeed.
  platform::FileUserDefaults unwritable(folder.path() / "not-a-folder" / "defaults.json");
  accessibility.setProcessTrusted(false);
  // This controller is built without make(), so it has no window and no onChange.
  const auto controller = std::make_shared<PermissionsWindowController>(
      "\u2303\u2325Space",
      PermissionsWindowController::Services{loop, audio, accessibility, keys, unwritable, settings});
  EXPECT_NO_THROW(controller->accessibilityTapped());
  // The prompt was not recorded, so the row still offers Grant rather than Open Settings.
  EXPECT_EQ(controller->accessibilityRow().button, "Grant Accessibility\u2026");
}

TEST_F(PermissionsWindowTest, WhileVisibleThePermissionsAreReadEveryTwoSecondsAndClosingStopsItAtTheNextTick) {
  accessibility.setProcessTrusted(false);
  const auto controller = make();
  // show takes a reading at once; each 2 s tick takes another, giving three readings after 4 s.
  controller->show();
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(readings.size(), 1u);
  advance(2s);
  advance(2s);
  EXPECT_EQ(readings.size(), 3u);

  // Granted in the desktop's settings: the next tick sees it.
  accessibility.setProcessTrusted(true);
  advance(2s);
  EXPECT_TRUE(readings.back().accessibilityTrusted);
  EXPECT_TRUE(controller->doneEnabled());

  // done hides the window, but polling lasts until the next tick. That tick sees the window
  // hidden, stops polling and adds no reading, so the count stays at four.
  controller->done();
  EXPECT_FALSE(window->visible);
  EXPECT_TRUE(controller->isPolling());
  advance(2s);
  EXPECT_FALSE(controller->isPolling());
  advance(10s);
  EXPECT_EQ(readings.size(), 4u);

  // Shown again: read at once, and polled again.
  controller->show();
  EXPECT_EQ(readings.size(), 5u);
  advance(2s);
  EXPECT_EQ(readings.size(), 6u);
  EXPECT_EQ(std::count(log.begin(), log.end(), "show permissions"), 2);
}

}  // namespace
