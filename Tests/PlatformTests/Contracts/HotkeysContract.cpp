/*
 * Contract table for the global hot-key layer. Every hot key shares one signature and differs only
 * by number, and each Recorder keeps just the events carrying its own number. The tests install
 * recorders first, then register chords, then let the harness act as the user or as another
 * application. They check that a press and a release arrive as one pair, that a chord already held
 * is refused as taken, and that unregistering a chord or removing a handler stops delivery without
 * blocking a later registration.
 */
#include "PlatformTests/Contracts/HotkeysContract.hpp"

#include <vector>

namespace contracts {

namespace {

using platform::HotkeyEvent;
using platform::HotkeyEventKind;
using platform::HotkeyID;
using platform::HotkeyRefusal;
using platform::KeyChord;
namespace KeyModifier = platform::KeyModifier;

constexpr std::uint32_t kSignature = 0x4452564B;  // "DRVK"
const HotkeyID kDictation{kSignature, 1};
const HotkeyID kEscape{kSignature, 2};
const KeyChord kControlOptionSpace{49, KeyModifier::control | KeyModifier::option};
const KeyChord kEscapeKey{53, 0};
const KeyChord kCommandShiftD{2, KeyModifier::command | KeyModifier::shift};

// Records the events of one hot-key number, leaving the others to the next handler.
struct Recorder {
  // Only the number part of the hot key is compared, not the signature, so events from any
  // signature with this number land here.
  std::uint32_t id;
  std::vector<HotkeyEvent> events{};
  // The lambda captures this, so the Recorder must stay at the same address while the handler is
  // installed; the tests keep each recorder in place on the stack for the whole test.
  platform::GlobalHotkeys::Handler handler() {
    return [this](const HotkeyEvent& event) {
      if (event.hotkey.id != id) return false;
      events.push_back(event);
      return true;
    };
  }
};

// Escape goes first and is handled by the second recorder, so the dictation recorder, installed
// earlier, must pass events on instead of swallowing them.
TEST_P(HotkeysContract, AChordIsReportedPressedAndReleasedToTheHandlerOfItsNumber) {
  auto& hotkeys = harness->hotkeys();
  Recorder dictation{1}, escape{2};
  ASSERT_TRUE(hotkeys.installHandler(dictation.handler()));
  ASSERT_TRUE(hotkeys.installHandler(escape.handler()));
  ASSERT_TRUE(hotkeys.registerHotkey(kControlOptionSpace, kDictation));
  ASSERT_TRUE(hotkeys.registerHotkey(kEscapeKey, kEscape));

  harness->press(kEscapeKey);
  harness->release(kEscapeKey);
  EXPECT_TRUE(dictation.events.empty());
  EXPECT_EQ(escape.events, (std::vector<HotkeyEvent>{{kEscape, HotkeyEventKind::pressed}, {kEscape, HotkeyEventKind::released}}));

  harness->press(kControlOptionSpace);
  // Exactly one pressed and one released event are expected for dictation, so a repeated press
  // while the chord is held must not produce a second pressed event.
  harness->press(kControlOptionSpace);  // held on: no second press
  harness->release(kControlOptionSpace);
  EXPECT_EQ(dictation.events,
            (std::vector<HotkeyEvent>{{kDictation, HotkeyEventKind::pressed}, {kDictation, HotkeyEventKind::released}}));
}

TEST_P(HotkeysContract, AChordAnotherApplicationHoldsIsRefusedAsTaken) {
  auto& hotkeys = harness->hotkeys();
  // The chord is taken by another application before this one asks for it, so the refusal must
  // come from the system side and carry the taken reason.
  harness->occupyElsewhere(kCommandShiftD);
  const auto refused = hotkeys.registerHotkey(kCommandShiftD, kDictation);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), HotkeyRefusal::taken);

  // A chord this application already holds is taken as well; the first registration stands.
  Recorder dictation{1};
  ASSERT_TRUE(hotkeys.installHandler(dictation.handler()));
  ASSERT_TRUE(hotkeys.registerHotkey(kControlOptionSpace, kDictation));
  // The same chord under the escape number is refused; the single event seen after the press shows
  // the chord still routes to number 1.
  const auto twice = hotkeys.registerHotkey(kControlOptionSpace, kEscape);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), HotkeyRefusal::taken);
  harness->press(kControlOptionSpace);
  EXPECT_EQ(dictation.events.size(), 1u);
}

TEST_P(HotkeysContract, AnUnregisteredChordOrARemovedHandlerGetsNothingAndTheChordCanBeRegisteredAgain) {
  auto& hotkeys = harness->hotkeys();
  Recorder dictation{1};
  const auto handler = hotkeys.installHandler(dictation.handler());
  ASSERT_TRUE(handler);
  const auto registration = hotkeys.registerHotkey(kControlOptionSpace, kDictation);
  ASSERT_TRUE(registration);
  hotkeys.unregisterHotkey(registration.value());
  hotkeys.unregisterHotkey(registration.value());  // twice is harmless
  harness->press(kControlOptionSpace);
  harness->release(kControlOptionSpace);
  EXPECT_TRUE(dictation.events.empty());

  // Registering the chord again after the unregistrations must succeed, so unregistering has to
  // free the chord completely.
  ASSERT_TRUE(hotkeys.registerHotkey(kControlOptionSpace, kDictation));
  // With the handler removed, the press is dropped rather than queued: reinstalling before the
  // release yields only the released event.
  hotkeys.removeHandler(*handler);
  harness->press(kControlOptionSpace);
  EXPECT_TRUE(dictation.events.empty());
  ASSERT_TRUE(hotkeys.installHandler(dictation.handler()));
  harness->release(kControlOptionSpace);
  EXPECT_EQ(dictation.events, (std::vector<HotkeyEvent>{{kDictation, HotkeyEventKind::released}}));
}

}  // namespace

}  // namespace contracts
