// The dictation controller's lifecycle and one recording: start, the resting status, the
// press and its checks, the microphone with its fall-back, the ways a recording ends, and live
// text while recording.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikTests/Desktop/DictationDesktop.hpp"

using dictationtest::DictationDesktop;
using dorvik::AppStatus;
using dorvik::FailureReason;
using dorvik::MicrophoneChoice;
using namespace std::chrono_literals;

namespace {

// The Escape chord, which the controller grabs only while a recording runs.
const platform::KeyChord kEscape{53, 0};

// Shorthand for a failed status with the given reason.
AppStatus failed(FailureReason reason) { return AppStatus::failed(std::move(reason)); }

class DictationRecordingTest : public ::testing::Test {
 protected:
  // A Whisper model shipped beside the program: it loads without a checksum. Live text is off
  // unless asked for, so that the engine sees only final transcriptions.
  void startReady(const std::string& model = "ggml-base.en.bin", bool liveText = false) {
    // The model is bundled before start so that startAndSettle finds it; the preferences then name
    // that same file.
    desktop.bundleWhisper(model);
    desktop.setPreferences([&](dorvik::Preferences& p) {
      p.whisperModel = model;
      p.liveText = liveText;
    });
    desktop.startAndSettle();
    // ASSERT in a void helper returns only from the helper, so a test using it goes on even if the
    // status is not idle.
    ASSERT_EQ(desktop.controller->restingStatus(), AppStatus::idle());
  }

  std::vector<AppStatus> statusesSince(std::size_t mark) const {
    // mark is an earlier size of statuses, so it must not exceed the current size. The result is
    // every status reported since then, in order.
    return {desktop.statuses.begin() + static_cast<std::ptrdiff_t>(mark), desktop.statuses.end()};
  }
  std::vector<std::string> soundsPlayed() const {
    std::vector<std::string> names;
    for (const auto& played : desktop.sounds.played()) names.push_back(played.name);
    return names;
  }
  // Lets time pass with background work finishing as soon as it can.
  void step(platform::Duration by, platform::Duration each = 50ms) {
    // Advances in slices of `each`, settling after each slice. step(250ms) makes 5 slices of 50
    // ms. If `by` is not a multiple of `each`, the last slice overshoots: step(120ms) moves 150
    // ms.
    for (platform::Duration done{}; done < by; done += each) {
      desktop.advance(each);
      desktop.settle();
    }
  }

  DictationDesktop desktop;
};

struct RestingCase {
  std::string name;
  // Capture permission to set before start.
  platform::CaptureAuthorization microphone;
  // Whether the process has accessibility trust.
  bool trusted;
  // When true, another owner holds the dictation chord before start.
  bool hotkeyTaken;
  // When true, a Whisper model is bundled.
  bool modelThere;
  AppStatus expected;
};

class RestingStatusTest : public ::testing::TestWithParam<RestingCase> {};

// Each case sets its conditions before start, then checks that restingStatus() and the last
// reported status are the same expected value.
TEST_P(RestingStatusTest, TheFirstConditionThatHoldsIsShown) {
  const RestingCase& c = GetParam();
  DictationDesktop desktop;
  desktop.audio.setCaptureAuthorization(c.microphone);
  desktop.accessibility.setProcessTrusted(c.trusted);
  if (c.hotkeyTaken) desktop.hotkeys.occupy(desktop.chord());
  if (c.modelThere) desktop.bundleWhisper("ggml-base.en.bin");
  desktop.startAndSettle();
  EXPECT_EQ(desktop.controller->restingStatus(), c.expected);
  EXPECT_EQ(desktop.lastStatus(), c.expected);
}

using Auth = platform::CaptureAuthorization;
// Each row fixes one more problem than the row before, giving the order microphone, accessibility,
// model, hotkey. "thenTheModel" still has the hotkey taken, which shows a missing model outranks a
// taken hotkey.
INSTANTIATE_TEST_SUITE_P(
    Precedence, RestingStatusTest,
    ::testing::Values(
        RestingCase{"microphoneFirst", Auth::denied, false, true, false, failed(FailureReason::microphonePermission())},
        RestingCase{"thenAccessibility", Auth::authorized, false, true, false,
                    failed(FailureReason::accessibilityPermission())},
        RestingCase{"thenTheModel", Auth::authorized, true, true, false, failed(FailureReason::modelMissing())},
        RestingCase{"thenTheHotkey", Auth::authorized, true, true, true, failed(FailureReason::hotkeyUnavailable())},
        RestingCase{"elseReady", Auth::authorized, true, false, true, AppStatus::idle()}),
    [](const auto& info) { return info.param.name; });

// Without a settle, start() has already grabbed the chord and reports loadingModel. The load
// finishes only in settle(), which then reports idle and records one engine change, with language
// "en" for the English-only model.
TEST_F(DictationRecordingTest, StartRegistersTheChordAndReportsLoadingUntilTheEngineIsThere) {
  desktop.bundleWhisper("ggml-base.en.bin");
  desktop.controller->start();
  EXPECT_TRUE(desktop.hotkeys.isGrabbed(desktop.chord()));
  EXPECT_FALSE(desktop.hotkeys.isGrabbed(kEscape));  // only while recording
  EXPECT_EQ(desktop.lastStatus(), AppStatus::loadingModel());

  desktop.settle();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::idle());
  ASSERT_EQ(desktop.engineChanges.size(), 1u);
  EXPECT_EQ(desktop.engineChanges[0].choice, dorvik::EngineChoice::whisper("ggml-base.en.bin"));
  EXPECT_EQ(desktop.engineChanges[0].language, "en");
}

TEST_F(DictationRecordingTest, APressWhileTheEngineLoadsRecordsNothingButRefreshesTheRewriteSetup) {
  desktop.install(dorvik::ModelCatalog::whisperBaseEn());
  // The platform language model is marked not ready, so the test can see the press refresh the
  // store's rewrite availability.
  desktop.languageModel->setAvailability(
      platform::LanguageModelAvailability::unavailable(platform::LanguageModelUnavailableReason::modelNotReady));
  desktop.controller->start();
  desktop.loop.runPending();  // the engine is chosen; its load waits on the work queue
  ASSERT_EQ(desktop.work.pending(), 1u);

  // This press arrives while the load is still pending. It plays no cue and grabs no Escape, so
  // nothing is recorded.
  desktop.press();
  desktop.loop.runPending();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::loadingModel());
  EXPECT_TRUE(desktop.sounds.played().empty());
  EXPECT_FALSE(desktop.hotkeys.isGrabbed(kEscape));
  EXPECT_EQ(desktop.store->appleRewriteAvailability(), dorvik::RewriteAvailability::modelNotReady);

  // The machine went back to idle: once loaded, the next press records.
  desktop.release();
  // settle() runs the queued load. The next press then records.
  desktop.settle();
  desktop.press();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::listening());
}

struct PermissionCase {
  std::string name;
  platform::CaptureAuthorization microphone;
  bool trusted;
  FailureReason expected;
};

class PressPermissionTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PressPermissionTest, APressWithoutPermissionAsksForTheWindowOnce) {
  const PermissionCase& c = GetParam();
  DictationDesktop desktop;
  desktop.bundleWhisper("ggml-base.en.bin");
  desktop.startAndSettle();
  // Permissions are broken after start, so the press itself runs the check.
  desktop.audio.setCaptureAuthorization(c.microphone);
  desktop.accessibility.setProcessTrusted(c.trusted);

  desktop.press();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(c.expected));
  // The permission window is requested exactly once for this one press.
  EXPECT_EQ(desktop.permissionRequests, 1);
  EXPECT_TRUE(desktop.sounds.played().empty());
  // Nothing is held: the release and Escape go nowhere.
  const auto reported = desktop.statuses.size();
  desktop.release();
  EXPECT_EQ(desktop.statuses.size(), reported);
  EXPECT_FALSE(desktop.hotkeys.isGrabbed(kEscape));
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, PressPermissionTest,
    ::testing::Values(PermissionCase{"noMicrophone", Auth::denied, true, FailureReason::microphonePermission()},
                      PermissionCase{"noAccessibility", Auth::authorized, false, FailureReason::accessibilityPermission()},
                      PermissionCase{"neitherNamesTheMicrophone", Auth::notDetermined, false,
                                     FailureReason::microphonePermission()}),
    [](const auto& info) { return info.param.name; });

struct MicrophoneCase {
  std::string name;
  std::optional<std::string> savedUID;
  std::optional<std::string> savedName;
  bool listed;      // the saved device is among the store's input devices
  bool plugged;     // the audio system knows it
  bool refused;     // it cannot be bound for capture
  std::optional<MicrophoneChoice> failure;  // the store's microphoneStartFailure afterwards
};

class MicrophoneTest : public ::testing::TestWithParam<MicrophoneCase> {};

TEST_P(MicrophoneTest, TheSavedMicrophoneOrTheDefaultInputRecords) {
  const MicrophoneCase& c = GetParam();
  DictationDesktop desktop;
  desktop.bundleWhisper("ggml-base.en.bin");
  desktop.startAndSettle();
  // A stale failure is stored first. Each case then shows whether the press clears it (nullopt) or
  // replaces it with the saved device's name.
  desktop.store->setMicrophoneStartFailure(MicrophoneChoice::failed("from before"));
  desktop.setPreferences([&](dorvik::Preferences& p) {
    p.microphoneUID = c.savedUID;
    p.microphoneName = c.savedName;
  });
  // The desk microphone is always listed. The USB microphone is listed only when the case says so.
  std::vector<dorvik::AudioInputDevice> devices{{"desk-mic", "Desk Mic"}};
  if (c.listed) devices.push_back({"usb-mic", "USB Mic"});
  desktop.store->setInputDevices(devices);
  // Stays 0 when the device is not plugged. No shown case refuses binding without also plugging
  // the device.
  platform::AudioDeviceID usb = 0;
  if (c.plugged) usb = desktop.audio.addDevice({"usb-mic", "USB Mic", 1, 16000});
  if (c.refused) desktop.audio.setBindingRefused(usb, true);

  desktop.press();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::listening());
  EXPECT_EQ(desktop.store->microphoneStartFailure(), c.failure);
  EXPECT_EQ(desktop.sounds.played().size(), 1u);
  // The recording runs on the device that works: the USB microphone or the default input.
  const bool onUSB = c.plugged && !c.refused && c.listed;
  // capture returns how many listeners took the samples. A 1 on the expected device shows the
  // recording is bound there. For example, in "listedButRefusingToStart" onUSB is false, so the
  // default microphone records and the failure names "USB Mic".
  EXPECT_EQ(desktop.audio.capture(onUSB ? usb : desktop.microphone, std::vector<float>(160, 0.1f)), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Choice, MicrophoneTest,
    ::testing::Values(
        MicrophoneCase{"savedAndWorking", "usb-mic", "USB Mic", true, true, false, std::nullopt},
        MicrophoneCase{"listedButItsIdentifierIsGone", "usb-mic", "USB Mic", true, false, false,
                       MicrophoneChoice::failed("USB Mic")},
        MicrophoneCase{"listedButRefusingToStart", "usb-mic", "USB Mic", true, true, true,
                       MicrophoneChoice::failed("USB Mic")},
        MicrophoneCase{"notConnected", "usb-mic", "USB Mic", false, false, false, std::nullopt},
        MicrophoneCase{"systemDefault", std::nullopt, std::nullopt, false, false, false, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(DictationRecordingTest, ARecorderThatCannotStartAnywhereFailsTheRecording) {
  startReady();
  // Capture start is refused on every device, including the default input, so the fallback has
  // nowhere to go.
  desktop.audio.setStartRefused(true);
  desktop.press();
  EXPECT_EQ(desktop.lastStatus(), failed(FailureReason::recordingFailed()));
  EXPECT_EQ(soundsPlayed(), std::vector<std::string>{"Tink"});  // the start cue had played
  const auto reported = desktop.statuses.size();
  // The failed start leaves nothing held, so this release reports no status.
  desktop.release();  // push-to-talk is idle again
  EXPECT_EQ(desktop.statuses.size(), reported);
}

TEST_F(DictationRecordingTest, AMicrophoneUnpluggedMidRecordingFailsTheRecordingAtItsEnd) {
  startReady();
  desktop.press();
  desktop.speak(0.5);
  // The device disappears mid-recording. The failure is reported only when the release ends the
  // recording, and the samples never reach the engine.
  desktop.audio.removeDevice(desktop.microphone);
  desktop.advance(1s);
  desktop.release();
  desktop.settle();
  EXPECT_EQ(desktop.lastStatus(), failed(FailureReason::recordingFailed()));
  EXPECT_EQ(soundsPlayed(), (std::vector<std::string>{"Tink", "Pop"}));
  EXPECT_EQ(desktop.fakeEngines.engines().back()->calls(), 0);
  EXPECT_FALSE(desktop.panel.isVisible());
}

TEST_F(DictationRecordingTest, AHeldRecordingPlaysBothCuesAndHandsItsSamplesToTheEngine) {
  startReady();
  const auto mark = desktop.statuses.size();
  desktop.dictate(1.0);
  EXPECT_EQ(soundsPlayed(), (std::vector<std::string>{"Tink", "Pop"}));
  const auto statuses = statusesSince(mark);
  // At least listening, transcribing and a final status. Only the first two are checked, because
  // the outcome depends on insertion.
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], AppStatus::listening());
  EXPECT_EQ(statuses[1], AppStatus::transcribing());
  EXPECT_FALSE(desktop.hotkeys.isGrabbed(kEscape));
  EXPECT_EQ(desktop.fakeEngines.engines().back()->calls(), 1);
}

TEST_F(DictationRecordingTest, SilenceIsNoSpeechAndReachesNoEngine) {
  startReady();
  desktop.press();
  // Silence is detected before any decode, yet the stop cue still plays.
  desktop.silence(1.0);
  desktop.advance(1s);
  desktop.release();
  desktop.settle();
  EXPECT_EQ(desktop.lastStatus(), failed(FailureReason::noSpeech()));
  EXPECT_EQ(soundsPlayed(), (std::vector<std::string>{"Tink", "Pop"}));  // the stop cue plays whatever
  EXPECT_EQ(desktop.fakeEngines.engines().back()->calls(), 0);
  EXPECT_FALSE(desktop.panel.isVisible());
}

TEST_F(DictationRecordingTest, ATapLocksWithTapToLockAndCancelsWithout) {
  startReady();
  desktop.press();
  // A 200 ms hold counts as a tap. With tap-to-lock on, the recording stays running hands-free
  // after the release.
  desktop.advance(200ms);
  desktop.release();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::listeningHandsFree());
  desktop.speak(1.0);
  desktop.advance(1s);
  desktop.press();  // the next press stops
  desktop.settle();
  EXPECT_EQ(desktop.fakeEngines.engines().back()->calls(), 1);

  desktop.setPreferences([](dorvik::Preferences& p) { p.tapToLock = false; });
  // Releases the key whose press stopped the locked recording.
  desktop.release();
  const auto cues = desktop.sounds.played().size();
  desktop.press();
  desktop.advance(200ms);
  desktop.release();
  // Without tap-to-lock a tap cancels: the status goes back to idle and the stop cue is not
  // played.
  EXPECT_EQ(desktop.lastStatus(), AppStatus::idle());
  EXPECT_EQ(desktop.sounds.played().size(), cues + 1);  // the start cue only
}

TEST_F(DictationRecordingTest, EscapeIsCapturedOnlyWhileRecordingAndCancelsWithoutTheStopCue) {
  startReady();
  // press returns false while Escape is not grabbed, because no handler takes the key.
  EXPECT_FALSE(desktop.hotkeys.press(kEscape));
  desktop.press();
  desktop.speak(1.0);
  EXPECT_TRUE(desktop.hotkeys.press(kEscape));
  EXPECT_EQ(desktop.lastStatus(), AppStatus::idle());
  EXPECT_EQ(soundsPlayed(), std::vector<std::string>{"Tink"});
  EXPECT_FALSE(desktop.hotkeys.isGrabbed(kEscape));
  desktop.hotkeys.release(kEscape);
  // The dictation key's release after the cancel finds no recording, so the engine is never
  // called.
  desktop.release();
  desktop.settle();
  EXPECT_EQ(desktop.fakeEngines.engines().back()->calls(), 0);
}

TEST_F(DictationRecordingTest, RecordingsStopAtTheFirstTickPastTheirLimit) {
  startReady();
  desktop.press();
  desktop.speak(1.0);
  // After 59 s the held recording is still listening. The next second crosses its limit, and the
  // tick stops it and starts transcribing without a release.
  desktop.advance(59s);
  EXPECT_EQ(desktop.lastStatus(), AppStatus::listening());
  desktop.advance(1s);
  EXPECT_EQ(desktop.lastStatus(), AppStatus::transcribing());
  desktop.settle();
  const auto reported = desktop.statuses.size();
  desktop.release();  // after the limit stopped it
  EXPECT_EQ(desktop.statuses.size(), reported);

  // Locked, the limit is 120 s from the first press.
  desktop.press();
  desktop.advance(200ms);
  desktop.release();
  desktop.speak(1.0);
  desktop.advance(119s);
  EXPECT_EQ(desktop.lastStatus(), AppStatus::listeningHandsFree());
  desktop.advance(1s);
  EXPECT_EQ(desktop.lastStatus(), AppStatus::transcribing());
}

TEST_F(DictationRecordingTest, ANewHotkeyCancelsTheRecordingAndOtherSettingsDoNot) {
  startReady();
  desktop.press();
  desktop.speak(1.0);
  // A change to an unrelated setting, here the sounds, leaves the running recording alone.
  desktop.setPreferences([](dorvik::Preferences& p) { p.sounds = false; });
  desktop.controller->preferencesChanged();
  desktop.settle();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::listening());

  // Key code 2 with Control and Option, a chord other than the default.
  const dorvik::HotkeyChord chord{2, dorvik::HotkeyChord::control | dorvik::HotkeyChord::option};
  desktop.setPreferences([&](dorvik::Preferences& p) { p.hotkey = chord; });
  desktop.controller->preferencesChanged();
  // The new chord cancels the recording, is grabbed at once, and the Escape grab is dropped. The
  // engine never sees the cancelled audio.
  EXPECT_EQ(desktop.lastStatus(), AppStatus::idle());
  EXPECT_TRUE(desktop.hotkeys.isGrabbed({chord.keyCode, chord.modifiers}));
  EXPECT_FALSE(desktop.hotkeys.isGrabbed(kEscape));
  desktop.settle();
  EXPECT_EQ(desktop.fakeEngines.engines().back()->calls(), 0);
}

TEST_F(DictationRecordingTest, SuspendingTheHotkeyReportsNothingAndResumingReportsTheRestingStatus) {
  startReady();
  const auto reported = desktop.statuses.size();
  // Suspending ungrabs the chord without reporting anything. restingStatus() still names the
  // hotkey as unavailable.
  desktop.controller->setHotkeySuspended(true);
  EXPECT_FALSE(desktop.hotkeys.isGrabbed(desktop.chord()));
  EXPECT_EQ(desktop.statuses.size(), reported);
  EXPECT_EQ(desktop.controller->restingStatus(), failed(FailureReason::hotkeyUnavailable()));

  desktop.controller->setHotkeySuspended(false);
  EXPECT_TRUE(desktop.hotkeys.isGrabbed(desktop.chord()));
  // Resuming grabs the chord again and reports the resting status, which is idle here.
  EXPECT_EQ(desktop.lastStatus(), AppStatus::idle());
}

TEST_F(DictationRecordingTest, LiveTextIsPacedByTheScheduleAndShowsTheWordsSoFar) {
  startReady("ggml-base.en.bin", true);
  const auto engine = desktop.fakeEngines.engines().back();
  // Every live decode returns this reply.
  engine->reply("hello there world");
  desktop.press();
  desktop.speak(0.4);
  step(250ms);
  // Only 0.4 s of audio has been recorded, which is too little for a live decode.
  EXPECT_EQ(engine->calls(), 0);  // less than half a second recorded
  desktop.speak(1.0);
  step(250ms);
  EXPECT_EQ(engine->calls(), 1);
  EXPECT_TRUE(desktop.panel.isVisible());
  // The panel shows the live words so far, and the first run is styled as committed.
  EXPECT_EQ(desktop.panel.text(), "hello there world");
  step(250ms);
  // Decodes start no more than once per half second, so the second one starts only at the next 250
  // ms step.
  EXPECT_EQ(engine->calls(), 1);  // half a second since the last start has not passed
  step(250ms);
  EXPECT_EQ(engine->calls(), 2);
  EXPECT_EQ(desktop.panel.runs().front().style, platform::PanelTextStyle::committed);
}

TEST_F(DictationRecordingTest, ALiveResultArrivingAfterTheStopChangesNothing) {
  startReady("ggml-base.en.bin", true);
  desktop.press();
  desktop.speak(1.0);
  desktop.advance(250ms);  // a live decode is asked for; it waits on the work queue
  // The live decode is queued on the work queue but has not run yet.
  ASSERT_EQ(desktop.work.pending(), 1u);
  desktop.advance(100ms);  // held long enough for the release to stop it
  desktop.release();
  desktop.loop.runPending();
  // The result arrives after the release stopped the recording and is dropped, so the panel is
  // never brought front.
  desktop.work.runNext();  // the live decode returns after the stop
  desktop.loop.runPending();
  EXPECT_EQ(desktop.panel.timesOrderedFront(), 0);
}

TEST_F(DictationRecordingTest, NoLiveTextWithAWhisperModelTooSlowForIt) {
  // With ggml-small chosen, live text stays off even though the preference asks for it: no decode
  // runs in 2 s and no panel appears.
  startReady("ggml-small.bin", true);
  desktop.press();
  desktop.speak(2.0);
  step(2s);
  EXPECT_EQ(desktop.fakeEngines.engines().back()->calls(), 0);
  EXPECT_FALSE(desktop.panel.isVisible());
}

}  // namespace
