/*
 * Tests for dorvik::Hotkey over an in-memory global hotkey table. Each Hotkey is created with a
 * number, registers at most one chord, and forwards that chord's press and release to its onPress
 * and onRelease callbacks. The fake's press returns whether any handler took the key. The tests
 * cover how callbacks stay separate between hot keys, how registering again replaces the old
 * chord, what a refused registration does, and how destruction releases the chord. The last test
 * holds the chord to drive a Recorder, so only samples captured between press and release are
 * kept.
 */
#include "Dorvik/Hotkey.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Dorvik/Recorder.hpp"
#include "Platform/Audio/InMemoryAudioSystem.hpp"
#include "Platform/Hotkeys/InMemoryGlobalHotkeys.hpp"

using dorvik::Hotkey;
using dorvik::HotkeyChord;
using platform::InMemoryGlobalHotkeys;

namespace {

constexpr HotkeyChord kDictationChord = HotkeyChord::defaultChord;  // ⌃⌥Space
constexpr HotkeyChord kOtherChord{2, HotkeyChord::command | HotkeyChord::shift};
// The same Escape chord the dictation controller grabs while recording.
constexpr HotkeyChord kEscapeChord{53, 0};

// Counts one hot key's callbacks.
struct Calls {
  int presses = 0;
  int releases = 0;
  void attach(Hotkey& hotkey) {
    hotkey.onPress = [this] { ++presses; };
    hotkey.onRelease = [this] { ++releases; };
  }
};

TEST(Hotkey, TheDictationChordAndEscapeEachCallOnlyTheirOwnCallbacks) {
  InMemoryGlobalHotkeys desktop;
  // Two hot keys with different numbers on one table, each with its own counters.
  Hotkey dictation(desktop, 1), escape(desktop, 2);
  Calls dictationCalls, escapeCalls;
  dictationCalls.attach(dictation);
  escapeCalls.attach(escape);

  ASSERT_TRUE(dictation.registerChord(kDictationChord));
  ASSERT_TRUE(escape.registerChord(kEscapeChord));
  EXPECT_EQ(dictation.chord(), kDictationChord);
  EXPECT_EQ(escape.chord(), kEscapeChord);

  desktop.press(kEscapeChord);
  EXPECT_EQ(escapeCalls.presses, 1);
  EXPECT_EQ(escapeCalls.releases, 0);
  desktop.release(kEscapeChord);
  EXPECT_EQ(escapeCalls.releases, 1);
  // Escape's events never reach the dictation callbacks.
  EXPECT_EQ(dictationCalls.presses + dictationCalls.releases, 0);

  desktop.press(kDictationChord);
  desktop.release(kDictationChord);
  EXPECT_EQ(dictationCalls.presses, 1);
  EXPECT_EQ(dictationCalls.releases, 1);
  EXPECT_EQ(escapeCalls.presses, 1);

  // Escape is dropped when a recording ends: its key no longer reaches anyone.
  escape.unregister();
  EXPECT_EQ(escape.chord(), std::nullopt);
  // press returns false because no handler holds the Escape chord any longer.
  EXPECT_FALSE(desktop.press(kEscapeChord));
  EXPECT_EQ(escapeCalls.presses, 1);
}

TEST(Hotkey, RegisteringAgainReplacesTheRegistrationAndTheSameChordTwiceIsAccepted) {
  InMemoryGlobalHotkeys desktop;
  Hotkey dictation(desktop, 1);
  Calls calls;
  calls.attach(dictation);

  ASSERT_TRUE(dictation.registerChord(kDictationChord));
  // Registering the chord it already holds succeeds, and the key still calls back once per press,
  // not twice.
  ASSERT_TRUE(dictation.registerChord(kDictationChord));
  desktop.press(kDictationChord);
  EXPECT_EQ(calls.presses, 1);
  desktop.release(kDictationChord);

  ASSERT_TRUE(dictation.registerChord(kOtherChord));
  // Moving to another chord gives the old one back to the table.
  EXPECT_FALSE(desktop.isGrabbed(kDictationChord));
  EXPECT_TRUE(desktop.isGrabbed(kOtherChord));
  desktop.press(kOtherChord);
  EXPECT_EQ(calls.presses, 2);
}

TEST(Hotkey, AChordTakenElsewhereIsRefusedAndLeavesNoChordRegisteredNotEvenTheOldOne) {
  InMemoryGlobalHotkeys desktop;
  desktop.occupy(kOtherChord);
  Hotkey dictation(desktop, 1);
  Calls calls;
  calls.attach(dictation);

  ASSERT_TRUE(dictation.registerChord(kDictationChord));
  // A chord held elsewhere is refused. The refused call has already let go of the previously
  // registered chord, so chord() is empty and the old key reaches nobody.
  EXPECT_FALSE(dictation.registerChord(kOtherChord));
  EXPECT_EQ(dictation.chord(), std::nullopt);
  EXPECT_FALSE(desktop.isGrabbed(kDictationChord));
  EXPECT_FALSE(desktop.press(kDictationChord));
  EXPECT_EQ(calls.presses, 0);

  // Once the other application lets go, a later registration succeeds.
  desktop.vacate(kOtherChord);
  EXPECT_TRUE(dictation.registerChord(kOtherChord));
  EXPECT_EQ(dictation.chord(), kOtherChord);
}

TEST(Hotkey, WithoutAnEventHandlerNothingIsRegisteredAndTheNextRegistrationTriesAgain) {
  InMemoryGlobalHotkeys desktop;
  // Makes the fake refuse to install an event handler, so registration cannot succeed whatever the
  // chord.
  desktop.setHandlersRefused(true);
  Hotkey dictation(desktop, 1);
  Calls calls;
  calls.attach(dictation);

  EXPECT_FALSE(dictation.registerChord(kDictationChord));
  EXPECT_FALSE(desktop.isGrabbed(kDictationChord));

  // The failed attempt leaves nothing that blocks a retry once handlers are accepted.
  desktop.setHandlersRefused(false);
  ASSERT_TRUE(dictation.registerChord(kDictationChord));
  desktop.press(kDictationChord);
  EXPECT_EQ(calls.presses, 1);
}

TEST(Hotkey, UnregisteringNothingDoesNothingAndAHotkeyThatGoesAwayGivesItsChordBack) {
  InMemoryGlobalHotkeys desktop;
  Calls calls;
  {
    Hotkey dictation(desktop, 1);
    calls.attach(dictation);
    // Unregistering when nothing is registered is a no-op and leaves chord() empty.
    dictation.unregister();
    EXPECT_EQ(dictation.chord(), std::nullopt);
    ASSERT_TRUE(dictation.registerChord(kDictationChord));
  }
  // Leaving the scope destroyed the Hotkey, and its chord is no longer grabbed.
  EXPECT_FALSE(desktop.isGrabbed(kDictationChord));
  EXPECT_FALSE(desktop.press(kDictationChord));

  // Its handler went with it: a new hot key of the same number is the only one called.
  Hotkey again(desktop, 1);
  Calls againCalls;
  againCalls.attach(again);
  ASSERT_TRUE(again.registerChord(kDictationChord));
  desktop.press(kDictationChord);
  EXPECT_EQ(againCalls.presses, 1);
  // The destroyed hot key's callbacks are not called even though calls still exists. Only the new
  // hot key with number 1 counts the press.
  EXPECT_EQ(calls.presses, 0);
}

TEST(Hotkey, HoldingTheChordRecordsFromTheMicrophoneUntilItIsReleased) {
  InMemoryGlobalHotkeys desktop;
  platform::InMemoryAudioSystem machine;
  const auto microphone = machine.addDevice({"usb-mic", "USB Mic", 1, 16000});
  machine.setDefaultInput(microphone);
  dorvik::Recorder recorder(machine);
  std::vector<float> recording;

  Hotkey dictation(desktop, 1);
  // begin(std::nullopt) records from the default input, which is set to the USB microphone above.
  dictation.onPress = [&] { recorder.begin(std::nullopt); };
  dictation.onRelease = [&] { recording = recorder.end(); };
  ASSERT_TRUE(dictation.registerChord(kDictationChord));

  const std::vector<float> before(100, 0.5f), spoken(4096, 0.25f), after(100, -0.5f);
  // capture returns the number of listeners that took the samples: 0 before the press, 1 while
  // held, 0 after the release.
  EXPECT_EQ(machine.capture(microphone, before), 0u);  // nobody listens yet
  desktop.press(kDictationChord);
  EXPECT_EQ(machine.capture(microphone, spoken), 1u);
  desktop.release(kDictationChord);
  EXPECT_EQ(machine.capture(microphone, after), 0u);

  // The recording holds exactly the 4096 samples spoken while the chord was held, with none from
  // before or after.
  EXPECT_EQ(recording, spoken);
}

}  // namespace
