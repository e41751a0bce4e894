/*
 * Runs the shared hotkeys contract against InMemoryGlobalHotkeys through a harness that forwards
 * each contract action to an in-memory desktop. It then tests what only that desktop offers. The
 * test sets its switches for refused handlers and for secure input directly. A chord held by
 * another application can neither be registered nor delivered. Handlers may change registrations
 * and the handler list while a press is being dispatched.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Hotkeys/InMemoryGlobalHotkeys.hpp"
#include "PlatformTests/Contracts/HotkeysContract.hpp"

using platform::HotkeyEvent;
using platform::HotkeyEventKind;
using platform::InMemoryGlobalHotkeys;
using platform::KeyChord;

namespace {

// Each harness owns its own desktop, so contract tests built from separate harnesses share no
// chords or handlers.
struct InMemoryHotkeysHarness final : contracts::HotkeysHarness {
  platform::GlobalHotkeys& hotkeys() override { return desktop; }
  // Marks the chord as held by another application, which is how the contract makes a registration
  // fail.
  void occupyElsewhere(const KeyChord& chord) override { desktop.occupy(chord); }
  void press(const KeyChord& chord) override { desktop.press(chord); }
  void release(const KeyChord& chord) override { desktop.release(chord); }
  InMemoryGlobalHotkeys desktop;
};

}  // namespace

// Binds the HotkeysContract suite to the in-memory desktop under the name InMemory; the lambda
// builds a new harness each time it is called.
INSTANTIATE_CONTRACT(HotkeysContract, InMemory, contracts::HotkeysHarness,
                     [] { return std::make_unique<InMemoryHotkeysHarness>(); });

namespace {

// Key code 49 with control and option combined by bitwise or, shared by the tests below.
const KeyChord kChord{49, platform::KeyModifier::control | platform::KeyModifier::option};

TEST(InMemoryGlobalHotkeys, RefusedHandlersAndSecureInputAreTheDesktopsToSet) {
  InMemoryGlobalHotkeys desktop;
  EXPECT_FALSE(desktop.isSecureInputEnabled());
  desktop.setSecureInputEnabled(true);
  EXPECT_TRUE(desktop.isSecureInputEnabled());

  desktop.setHandlersRefused(true);
  EXPECT_FALSE(desktop.installHandler([](const HotkeyEvent&) { return true; }));
  desktop.setHandlersRefused(false);
  EXPECT_TRUE(desktop.installHandler([](const HotkeyEvent&) { return true; }));
}

TEST(InMemoryGlobalHotkeys, TheChordIsGrabbedExactlyWhileRegisteredAndAFreedChordCanBeTaken) {
  InMemoryGlobalHotkeys desktop;
  desktop.occupy(kChord);
  // While the chord is occupied, registration fails and nothing is grabbed, so the press below
  // reaches no handler here.
  EXPECT_FALSE(desktop.registerHotkey(kChord, {1, 1}));
  EXPECT_FALSE(desktop.isGrabbed(kChord));
  EXPECT_FALSE(desktop.press(kChord));  // the other application got it

  // Once vacated, the same chord can be registered; unregistering drops the grab at once.
  desktop.vacate(kChord);
  const auto registration = desktop.registerHotkey(kChord, {1, 1});
  ASSERT_TRUE(registration);
  EXPECT_TRUE(desktop.isGrabbed(kChord));
  desktop.unregisterHotkey(registration.value());
  EXPECT_FALSE(desktop.isGrabbed(kChord));
}

TEST(InMemoryGlobalHotkeys, HandlersMayUnregisterTheirChordAndRemoveHandlersWhileCalled) {
  InMemoryGlobalHotkeys desktop;
  std::vector<HotkeyEvent> second;
  platform::HotkeyRegistration registration;
  std::optional<platform::HotkeyHandlerToken> other;
  // Installed first, this handler runs on the press and, from inside that call, drops both the
  // chord and the second handler.
  desktop.installHandler([&](const HotkeyEvent&) {
    desktop.unregisterHotkey(registration);  // Escape cancels and is dropped at once
    desktop.removeHandler(*other);
    return false;
  });
  other = desktop.installHandler([&](const HotkeyEvent& e) {
    second.push_back(e);
    return true;
  });
  registration = desktop.registerHotkey(kChord, {1, 2}).value();
  // The press reports true although the only handler that ran returned false.
  EXPECT_TRUE(desktop.press(kChord));
  EXPECT_TRUE(second.empty());  // removed before its turn came
  // The release comes after the chord was unregistered and reports false.
  EXPECT_FALSE(desktop.release(kChord));
}

}  // namespace
