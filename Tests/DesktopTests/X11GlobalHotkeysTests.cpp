/*
 * Tests X11GlobalHotkeys against a live X server. It first runs the shared hotkeys contract
 * through X11Harness, then covers key repeat, lock modifiers, another client's keyboard grab, a
 * server that goes away and a display that cannot be opened. Keys come from a separate connection
 * to the same display (OtherClient), as a real keyboard's would. After each post the harness
 * flushes the hotkeys connection and runs the loop's pending work, and the tests compare the
 * recorded events right after that.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "DesktopTests/DesktopSession.hpp"
#include "DesktopTests/QtApplication.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Hotkeys/Linux/X11GlobalHotkeys.hpp"
#include "Platform/X11/XConnection.hpp"
#include "Platform/X11/XKeyboard.hpp"
#include "PlatformTests/Contracts/HotkeysContract.hpp"
#include "Support/ExpectError.hpp"

// Xlib last: its macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using platform::HotkeyEvent;
using platform::HotkeyEventKind;
using platform::HotkeyRefusal;
using platform::KeyChord;
using platform::X11GlobalHotkeys;
using platform::XConnection;
using platform::XKeyboard;
namespace KeyModifier = platform::KeyModifier;

namespace {

// Another client of the same server: it posts keys as the user's keyboard would, and grabs
// chords or the keyboard as other applications do.
struct OtherClient {
  // keyboard is built from connection.display(), so connection must stay declared before keyboard.
  explicit OtherClient(const std::string& display) : connection(display), keyboard(connection.display()) {}

  void post(const KeyChord& chord, bool down) {
    // sync waits until the server has handled the fake key, so it exists before the hotkeys side
    // looks.
    ASSERT_TRUE(keyboard.post(chord, down));
    connection.sync();
  }
  void grab(const KeyChord& chord) {
    const auto keys = keyboard.resolve(chord);
    ASSERT_TRUE(keys);
    auto* display = connection.display();
    // X grabs match modifiers exactly, so the chord is grabbed once for each lock combination.
    // Without that, the chord would be free again while, say, Caps Lock is on.
    for (const auto lock : keyboard.lockCombinations()) {
      XGrabKey(display, static_cast<int>(keys->keycode), keys->modifiers | lock, DefaultRootWindow(display), False,
               GrabModeAsync, GrabModeAsync);
    }
    connection.sync();
  }

  XConnection connection;
  XKeyboard keyboard;
};

struct X11Harness final : contracts::HotkeysHarness {
  // desktop and user open their own connections to the same display. desktop uses loop, which is
  // declared first and so is built first.
  X11Harness() : desktop(desktop::displayName(), loop), user(desktop::displayName()) {}

  platform::GlobalHotkeys& hotkeys() override { return desktop; }
  void occupyElsewhere(const KeyChord& chord) override {
    // The grabbing client is kept in other, so its grabs last as long as the harness.
    other = std::make_unique<OtherClient>(desktop::displayName());
    other->grab(chord);
  }
  void press(const KeyChord& chord) override { type(chord, true); }
  void release(const KeyChord& chord) override { type(chord, false); }

  // press and release both end here, so the tests can check events as soon as either returns.
  void type(const KeyChord& chord, bool down) {
    user.post(chord, down);
    desktop.flush();
    loop.runPending();
  }

  platform::RunLoop loop;
  X11GlobalHotkeys desktop;
  OtherClient user;
  std::unique_ptr<OtherClient> other;
};

std::unique_ptr<contracts::HotkeysHarness> makeHarness() {
  if (!desktop::requireDisplay()) return nullptr;
  return std::make_unique<X11Harness>();
}

}  // namespace

INSTANTIATE_CONTRACT(HotkeysContract, X11, contracts::HotkeysHarness, makeHarness);

namespace {

const KeyChord kControlOptionSpace{49, KeyModifier::control | KeyModifier::option};

// Presses or releases one X key, as the user's keyboard would.
void fakeKey(XConnection& connection, KeySym symbol, bool down) {
  const KeyCode code = XKeysymToKeycode(connection.display(), symbol);
  ASSERT_NE(code, 0);
  XTestFakeKeyEvent(connection.display(), code, down, CurrentTime);
  connection.sync();
}

class X11GlobalHotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop::requireDisplay()) return;
    harness = std::make_unique<X11Harness>();
    // Every event is recorded, and the handler always reports it handled.
    harness->desktop.installHandler([this](const HotkeyEvent& event) {
      events.push_back(event);
      return true;
    });
  }

  std::unique_ptr<X11Harness> harness;
  std::vector<HotkeyEvent> events;
};

// Registration {1,1} pressed once, then released once: the outcome every test below expects.
const std::vector<HotkeyEvent> kPressAndRelease{{{1, 1}, HotkeyEventKind::pressed}, {{1, 1}, HotkeyEventKind::released}};

TEST_F(X11GlobalHotkeysTest, AChordHeldPastTheKeyRepeatDelayIsOnePressAndOneRelease) {
  ASSERT_TRUE(harness->desktop.registerHotkey(kControlOptionSpace, {1, 1}));
  harness->press(kControlOptionSpace);
  // The server starts repeating a held key after about 660 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  harness->release(kControlOptionSpace);
  EXPECT_EQ(events, kPressAndRelease);
}

TEST_F(X11GlobalHotkeysTest, TheChordWorksWithCapsLockOrNumLockOnAndAfterModifiersAreLetGoFirst) {
  ASSERT_TRUE(harness->desktop.registerHotkey(kControlOptionSpace, {1, 1}));
  auto& user = harness->user.connection;
  // Each lock is switched off again at the end of its round, so the Num Lock round runs without
  // Caps Lock still on.
  for (const KeySym lock : {XK_Caps_Lock, XK_Num_Lock}) {
    const auto toggle = [&] {
      fakeKey(user, lock, true);
      fakeKey(user, lock, false);
    };
    events.clear();
    toggle();  // on
    harness->press(kControlOptionSpace);
    // The user lets go of Control and Option before Space.
    fakeKey(user, XK_Alt_L, false);
    fakeKey(user, XK_Control_L, false);
    // Only Space remains down, so the release carries no modifiers yet must still count as
    // registration 1's release.
    harness->release({49, 0});
    toggle();  // off
    EXPECT_EQ(events, kPressAndRelease) << XKeysymToString(lock);
  }
}

TEST_F(X11GlobalHotkeysTest, SecureInputIsOnWhileAnotherClientHoldsTheKeyboard) {
  // Secure input follows another client's grab of the whole keyboard: off before, on during, off
  // after ungrab. Each sync makes the server handle the grab first.
  EXPECT_FALSE(harness->desktop.isSecureInputEnabled());
  auto* display = harness->user.connection.display();
  ASSERT_EQ(XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  harness->user.connection.sync();
  EXPECT_TRUE(harness->desktop.isSecureInputEnabled());
  XUngrabKeyboard(display, CurrentTime);
  harness->user.connection.sync();
  EXPECT_FALSE(harness->desktop.isSecureInputEnabled());
}

TEST(X11GlobalHotkeys, AnXServerThatGoesAwayRefusesFurtherChordsWithAClearError) {
  if (!desktop::requireDisplay()) return;
  // As in the application, Qt runs too, with X error handlers of its own that would end the
  // process when any server goes away.
  desktop::startQtApplication();
  // A server of the test's own, which it can stop without touching the shared display.
  desktop::PrivateXServer server;
  platform::RunLoop loop;
  X11GlobalHotkeys hotkeys(server.display(), loop);
  ASSERT_TRUE(hotkeys.installHandler([](const HotkeyEvent&) { return true; }));
  const auto registration = hotkeys.registerHotkey(kControlOptionSpace, {1, 1});
  ASSERT_TRUE(registration);
  EXPECT_EQ(hotkeys.connectionError(), std::nullopt);

  server.stop();
  hotkeys.flush();  // the reader notices on its next request
  // After the loss, registering is refused as unavailable. connectionError then names
  // connectionLost and the display, installing a handler fails, and secure input reads false.
  const auto refused = hotkeys.registerHotkey({53, 0}, {1, 2});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), HotkeyRefusal::unavailable);
  ASSERT_TRUE(hotkeys.connectionError());
  EXPECT_EQ(hotkeys.connectionError()->code(), platform::X11Error::Code::connectionLost);
  EXPECT_NE(hotkeys.connectionError()->localizedDescription().find(server.display()), std::string::npos);
  EXPECT_FALSE(hotkeys.installHandler([](const HotkeyEvent&) { return true; }));
  EXPECT_FALSE(hotkeys.isSecureInputEnabled());
  hotkeys.unregisterHotkey(registration.value());  // harmless
}

TEST(X11GlobalHotkeys, ADisplayThatCannotBeOpenedIsAClearError) {
  platform::RunLoop loop;
  // The constructor must throw X11Error cannotOpen naming ":9999", the display the test expects to
  // be absent.
  const auto error = testsupport::expectError<platform::X11Error>([&] { X11GlobalHotkeys hotkeys(":9999", loop); });
  ASSERT_TRUE(error) << "display :9999 opened";
  EXPECT_EQ(error->code(), platform::X11Error::Code::cannotOpen);
  EXPECT_NE(error->localizedDescription().find(":9999"), std::string::npos);
}

}  // namespace
