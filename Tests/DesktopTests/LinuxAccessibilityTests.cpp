/*
 * Runs the accessibility contract and Linux-specific checks against a live desktop session. The
 * live targets are a GTK text field application whose focus must reach the accessibility bus, and
 * bare X windows of this process standing for applications the bus does not show. LinuxHarness
 * adapts LinuxAccessibility, XTestKeyPoster and TextFieldApp to the shared contract, and each of
 * its focus calls first waits until the bus reports the field. The key poster's paste chords are
 * checked by catching them as global hotkeys. Tests that need a display or the bus call the
 * session's require checks first, and the fixture's SetUp builds nothing when the bus is missing.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "DesktopTests/DesktopSession.hpp"
#include "DesktopTests/TextFieldApp.hpp"
#include "Dorvik/AXField.hpp"
#include "Platform/Accessibility/AXAttribute.hpp"
#include "Platform/Accessibility/Linux/AccessibilityBusError.hpp"
#include "Platform/Accessibility/Linux/ApplicationNames.hpp"
#include "Platform/Accessibility/Linux/LinuxAccessibility.hpp"
#include "Platform/Accessibility/Linux/XTestKeyPoster.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Hotkeys/Linux/X11GlobalHotkeys.hpp"
#include "Platform/X11/XConnection.hpp"
#include "PlatformTests/Contracts/AccessibilityContract.hpp"
#include "Support/ExpectError.hpp"

// Xlib last: its macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;
namespace AXAttribute = platform::AXAttribute;
using platform::ApplicationNames;
using platform::AXElementRef;
using platform::LinuxAccessibility;

namespace {

AXElementRef focusedElement(platform::Accessibility& accessibility) {
  return dorvik::AXField(accessibility).focusedElement();
}

// Waits until the bus shows the application's focused text field.
bool waitForField(platform::Accessibility& accessibility, std::int32_t pid) {
  // Polls for at most five seconds in 20 ms steps, about 250 tries, and reports false on timeout
  // so the caller decides how to fail.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto element = focusedElement(accessibility);
    // All three must hold: an element exists, it belongs to the process the application reported,
    // and its role is a text field; a focused window of some other process keeps the loop going.
    if (element && element->processIdentifier().optional() == pid &&
        dorvik::AXField::string(*element, AXAttribute::role) == "AXTextField") {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Members are built in declaration order, so desktop and keys connect to the display before app
// starts, and app is destroyed first.
struct LinuxHarness final : contracts::AccessibilityHarness {
  LinuxHarness() : desktop(desktop::displayName()), keys(desktop::displayName()) {}

  platform::Accessibility& accessibility() override { return desktop; }
  platform::KeyPoster& keyPoster() override { return keys; }
  std::int32_t focusTextField(const std::string& text) override { return focus(text, false); }
  std::int32_t focusPasswordField(const std::string& secret) override { return focus(secret, true); }
  std::optional<std::string> expectedApplicationIdentifier() override { return desktop::TextFieldApp::desktopFileID; }
  std::string fieldText() override { return app.text(); }

  std::int32_t focus(const std::string& text, bool password) {
    // The pid is returned even when the wait times out; the failed expectation is recorded and the
    // contract test goes on to its own checks.
    const auto pid = app.focusField(text, password);
    EXPECT_TRUE(waitForField(desktop, pid)) << "the field's focus never reached the accessibility bus";
    return pid;
  }

  LinuxAccessibility desktop;
  platform::XTestKeyPoster keys;
  desktop::TextFieldApp app;
};

std::unique_ptr<contracts::AccessibilityHarness> makeHarness() {
  // When the session has no accessibility bus, the factory gives null rather than a harness.
  if (!desktop::requireAccessibilityBus()) return nullptr;
  return std::make_unique<LinuxHarness>();
}

}  // namespace

INSTANTIATE_CONTRACT(AccessibilityContract, Linux, contracts::AccessibilityHarness, makeHarness);

namespace {

TEST(ApplicationNames, TheAliasTableMapsDesktopFilesAndWindowClassesToTheIdentifiersOfTheTables) {
  struct Case {
    ApplicationNames names;
    std::optional<std::string> identifier;
    bool terminal;
  };
  // In each row the names are given as desktop file, window class and a third name. The Firefox
  // row shows that an unknown class names the application by the class, not by the third name; the
  // empty last row must give no identifier and no terminal flag.
  const std::vector<Case> cases{
      {{"org.gnome.Terminal", "Gnome-terminal", "gnome-terminal-server"}, "com.apple.Terminal", true},
      {{std::nullopt, "XTerm", "xterm"}, "com.apple.Terminal", true},
      {{std::nullopt, "Alacritty", "Alacritty"}, "io.alacritty", true},
      {{std::nullopt, "kitty", "kitty"}, "net.kovidgoyal.kitty", true},
      {{"code", "Code", "code"}, "com.microsoft.VSCode", false},
      {{std::nullopt, "Slack", "slack"}, "com.tinyspeck.slackmacgap", false},
      {{std::nullopt, "jetbrains-idea", "jetbrains-idea"}, "com.jetbrains.idea", false},
      // A desktop file the table does not know names the application itself, before its class.
      {{"org.gnome.TextEditor", "Gnome-text-editor", "gnome-text-editor"}, "org.gnome.TextEditor", false},
      {{std::nullopt, "Firefox", "Navigator"}, "Firefox", false},
      // The table is asked in order: the desktop file's alias wins over the class.
      {{"com.slack.Slack", "Alacritty", std::nullopt}, "com.tinyspeck.slackmacgap", false},
      {{}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The failure message names the row by its window class, or "-" when it has none.
    EXPECT_EQ(c.names.identifier(), c.identifier) << c.names.windowClass.value_or("-");
    EXPECT_EQ(c.names.isTerminal(), c.terminal) << c.names.windowClass.value_or("-");
  }
}

TEST(ApplicationNames, TheLaunchedDesktopFileCountsOnlyForTheProcessItWasLaunchedAs) {
  // This test process was not launched for a desktop file.
  EXPECT_EQ(ApplicationNames::launchedDesktopFile(getpid()), std::nullopt);
  // A negative pid, which names no process, also gives no desktop file.
  EXPECT_EQ(ApplicationNames::launchedDesktopFile(-5), std::nullopt);
}

// A bare X window of this test that names itself as `windowClass` and takes the focus.
struct TestWindow {
  // The class and instance names are copied into writable buffers because XClassHint holds
  // non-const pointers; longer names are cut to 63 characters.
  TestWindow(platform::XConnection& connection, const char* windowClass) : display(connection.display()) {
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    char instance[64], name[64];
    std::snprintf(instance, sizeof instance, "%s", windowClass);
    std::snprintf(name, sizeof name, "%s", windowClass);
    XClassHint hint{instance, name};
    XSetClassHint(display, window, &hint);
    // A 32-bit format property is passed to Xlib as an array of long, and _NET_WM_PID ties the
    // window to this test process.
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(display, window, ExposureMask);
    XMapWindow(display, window);
    XEvent event;
    // Blocks until the first Expose event, so the window is viewable before XSetInputFocus;
    // focusing an unmapped window would fail.
    XWindowEvent(display, window, ExposureMask, &event);  // mapped
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    // The sync makes the focus change take effect before the constructor returns, so the next
    // lookup already sees this window.
    connection.sync();
  }
  ~TestWindow() {
    XDestroyWindow(display, window);
    // Syncing waits for the destroy to reach the server, so the next window of the loop is not
    // racing this one.
    XSync(display, False);
  }
  Display* display;
  Window window;
};

TEST(XTestKeyPoster, PastesWithControlVAndWithControlShiftVIntoATerminal) {
  if (!desktop::requireDisplay()) return;
  platform::RunLoop loop;
  platform::X11GlobalHotkeys observer(desktop::displayName(), loop);
  std::vector<std::uint32_t> seen;
  observer.installHandler([&](const platform::HotkeyEvent& event) {
    if (event.kind == platform::HotkeyEventKind::pressed) seen.push_back(event.hotkey.id);
    return true;
  });
  // The two chords are caught as global hotkeys with ids 1 and 2, so each post shows which chord
  // was sent.
  ASSERT_TRUE(observer.registerHotkey(platform::XTestKeyPoster::pasteChord, {0, 1}));
  ASSERT_TRUE(observer.registerHotkey(platform::XTestKeyPoster::terminalPasteChord, {0, 2}));
  platform::XTestKeyPoster keys(desktop::displayName());
  platform::XConnection windows(desktop::displayName());

  for (const auto& [windowClass, expected] : {std::pair{"gedit", 1u}, std::pair{"xterm", 2u}}) {
    TestWindow focused(windows, windowClass);
    seen.clear();
    ASSERT_TRUE(keys.postPaste());
    // Flushing the observer and running the loop delivers the XTest key events to the handler
    // before the check.
    observer.flush();
    loop.runPending();
    // Exactly one press is expected: a gedit window gets the plain paste chord (1), an xterm
    // window the terminal chord (2).
    EXPECT_EQ(seen, std::vector<std::uint32_t>{expected}) << windowClass;
  }
}

TEST(LinuxAccessibility, AWindowTheBusDoesNotShowIsTheFocusedElementWithItsProcessAndNoText) {
  if (!desktop::requireDisplay()) return;
  LinuxAccessibility desktop(desktop::displayName());
  platform::XConnection windows(desktop::displayName());
  TestWindow focused(windows, "xterm");
  // The bus does not show this bare window, so the element comes from the display's focus: its
  // hash is the X window id, and its bundle comes from the alias table (xterm, as in the table
  // test).
  const auto element = focusedElement(desktop);
  ASSERT_TRUE(element);
  EXPECT_EQ(element->processIdentifier().optional(), getpid());
  EXPECT_EQ(element->hashValue(), static_cast<std::int64_t>(focused.window));
  const auto probe = dorvik::AXField(desktop).probe(element);
  EXPECT_EQ(probe.role, "AXWindow");
  EXPECT_EQ(probe.bundleID, "com.apple.Terminal");
  EXPECT_EQ(probe.value, std::nullopt);
  EXPECT_FALSE(probe.selectedTextSettable);
  // Asking again yields the same hash, so the fallback element keeps its identity between lookups.
  EXPECT_EQ(focusedElement(desktop)->hashValue(), element->hashValue());
}

class DictationIntoGtkField : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a bus both pointers stay null.
    if (!desktop::requireAccessibilityBus()) return;
    accessibility = std::make_unique<LinuxAccessibility>(desktop::displayName());
    app = std::make_unique<desktop::TextFieldApp>();
  }
  std::int32_t focus(const std::string& text, bool password = false) {
    const auto pid = app->focusField(text, password);
    EXPECT_TRUE(waitForField(*accessibility, pid));
    return pid;
  }

  std::unique_ptr<LinuxAccessibility> accessibility;
  std::unique_ptr<desktop::TextFieldApp> app;
};

TEST_F(DictationIntoGtkField, ProbedFieldTakesDictatedTextThroughTheAccessibilityBus) {
  const auto pid = focus("Dear team,");
  const dorvik::AXField field(*accessibility);
  const auto element = field.focusedElement();
  ASSERT_TRUE(element);
  const auto probe = field.probe(element);
  ASSERT_TRUE(probe.field);
  EXPECT_EQ(probe.field->pid, pid);
  EXPECT_EQ(probe.bundleID, desktop::TextFieldApp::desktopFileID);
  EXPECT_EQ(probe.role, "AXTextField");
  EXPECT_EQ(probe.subrole, std::nullopt);
  EXPECT_TRUE(probe.selectedTextSettable);
  EXPECT_TRUE(probe.selectedRangeSettable);
  // "Dear team," is ten characters with the caret at its end, hence position 10 and length 0.
  EXPECT_EQ(probe.selectedRange, (dorvik::TextRange{10, 0}));
  EXPECT_EQ(probe.value, "Dear team,");

  // Setting the selected text inserts at the caret, after the existing text.
  ASSERT_EQ(element->setAttributeValue(AXAttribute::selectedText, std::string(" caf\xC3\xA9 at noon")),
            platform::AXError::success);
  EXPECT_EQ(app->text(), "Dear team, caf\xC3\xA9 at noon");
  EXPECT_EQ(dorvik::AXField::string(*element, AXAttribute::value), "Dear team, caf\xC3\xA9 at noon");

  // A spoken edit: "noon" becomes "one".
  EXPECT_TRUE(dorvik::AXField::replace({19, 4}, "one", *element));
  EXPECT_EQ(app->text(), "Dear team, caf\xC3\xA9 at one");
  // A range the field cannot select is not confirmed, and nothing is written.
  EXPECT_FALSE(dorvik::AXField::replace({40, 2}, "x", *element));
  EXPECT_EQ(app->text(), "Dear team, caf\xC3\xA9 at one");
}

// A held hotkey grabs the keyboard from the moment its chord goes down until it is released;
// meanwhile the focused application is told it lost the focus. The field the dictation goes
// into must stay the focused element, or the controller takes the focus for moved.
TEST_F(DictationIntoGtkField, WhileAKeyboardGrabHoldsTheFocusTheFieldStaysTheFocusedElement) {
  focus("Dear team,");
  const auto field = focusedElement(*accessibility);
  ASSERT_TRUE(field);
  const auto before = dorvik::AXField::identity(*field);
  platform::XConnection grabber(desktop::displayName());
  auto* display = grabber.display();
  // An asynchronous grab on the root window takes the whole keyboard, as a held hotkey would.
  ASSERT_EQ(XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  grabber.sync();
  // A text round trip returns only after the application has handled every event sent before it,
  // including the focus loss.
  app->text();  // the application has handled the loss of the focus
  // Asked while the grab lasts, every answer is the same field.
  const auto until = std::chrono::steady_clock::now() + 1s;
  // Checks about twenty times over one second, 50 ms apart.
  while (std::chrono::steady_clock::now() < until) {
    const auto element = focusedElement(*accessibility);
    ASSERT_TRUE(element);
    ASSERT_EQ(dorvik::AXField::identity(*element), before)
        << dorvik::AXField::string(*element, AXAttribute::role).value_or("");
    std::this_thread::sleep_for(50ms);
  }
  XUngrabKeyboard(display, CurrentTime);
  grabber.sync();
  // After the ungrab, the same round trip makes sure the focus-in has been handled before the
  // final check.
  app->text();
  EXPECT_EQ(dorvik::AXField::identity(*focusedElement(*accessibility)), before);
}

TEST_F(DictationIntoGtkField, ACallToAHungApplicationEndsAfterTheMessagingTimeout) {
  const auto pid = focus("frozen");
  const auto element = dorvik::AXField(*accessibility).focusedElement();
  ASSERT_TRUE(element);
  // A stopped process cannot answer bus calls, so the attribute read must end by the messaging
  // timeout.
  kill(pid, SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  const auto value = element->attributeValue(AXAttribute::value);
  const auto took = std::chrono::steady_clock::now() - start;
  // The application is resumed before the assertions, so a failing ASSERT cannot leave it stopped
  // for later tests.
  kill(pid, SIGCONT);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), platform::AXError::cannotComplete);
  EXPECT_LT(took, 1500ms);
}

TEST(LinuxAccessibility, WithoutASessionBusOnlyTheDisplaysFocusIsKnownAndTheProcessIsNotTrusted) {
  if (!desktop::requireDisplay()) return;
  // The environment answers nothing for every variable, so no session bus address can be found.
  const platform::Environment noBus = [](const char*) { return std::optional<std::string>(); };
  LinuxAccessibility desktop(desktop::displayName(), noBus);
  EXPECT_FALSE(desktop.isProcessTrusted());
  ASSERT_TRUE(desktop.busError());
  EXPECT_NE(desktop.busError()->localizedDescription().find("session bus"), std::string::npos);
  // With neither a display nor a bus, construction must throw AccessibilityBusError.
  EXPECT_TRUE(testsupport::expectError<platform::AccessibilityBusError>(
      [&] { LinuxAccessibility nothing(std::nullopt, noBus); }))
      << "made without bus or display";
}

}  // namespace
