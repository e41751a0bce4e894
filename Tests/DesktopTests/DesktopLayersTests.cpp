/*
 * Checks which implementation DesktopLayers::open picks for each facility. On a full session it
 * picks the X11, XTest, Linux accessibility, PulseAudio and Qt ones. With an injected environment
 * that lacks the display, the bus and the sound server, it falls back to in-memory ones and
 * explains each in `missing`. Runtime types are checked with dynamic_cast, and notes by substring.
 */
#include "Platform/Desktop/DesktopLayers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "DesktopTests/DesktopSession.hpp"
#include "DesktopTests/QtApplication.hpp"
#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/Accessibility/InMemoryKeyPoster.hpp"
#include "Platform/Accessibility/Linux/LinuxAccessibility.hpp"
#include "Platform/Accessibility/Linux/XTestKeyPoster.hpp"
#include "Platform/Audio/InMemoryAudioSystem.hpp"
#include "Platform/Audio/InMemorySoundPlayer.hpp"
#include "Platform/Audio/Linux/PulseAudioSystem.hpp"
#include "Platform/Hotkeys/InMemoryGlobalHotkeys.hpp"
#include "Platform/Hotkeys/Linux/X11GlobalHotkeys.hpp"
#include "Platform/LivePanel/Linux/QtLivePanelView.hpp"
#include "Platform/Pasteboard/Linux/QtPasteboard.hpp"

using platform::DesktopLayers;

namespace {

template <class Wanted, class Layer>
bool is(const std::unique_ptr<Layer>& layer) {
  // A null layer also answers false, so one check covers both a missing layer and a wrong type.
  return dynamic_cast<const Wanted*>(layer.get()) != nullptr;
}

bool mentions(const std::vector<std::string>& notes, const std::string& words) {
  // Matching a substring lets a note carry detail, such as an error text, around the expected
  // words.
  return std::any_of(notes.begin(), notes.end(), [&](const auto& note) { return note.find(words) != std::string::npos; });
}

// Builds an environment that knows only the given variables, so DISPLAY, DBUS_SESSION_BUS_ADDRESS
// and the rest of the process's own environment are hidden from open. The map is captured by
// value, so the lambda stays valid after the argument is gone.
platform::Environment only(std::map<std::string, std::string> variables) {
  return [variables](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(DesktopLayers, OnAWholeDesktopEveryFacilityIsTheDesktopsAndTheCuesPlay) {
  // A missing server has already marked the test skipped or failed; returning here keeps the test
  // from asserting on fall-backs.
  if (!desktop::requireAccessibilityBus() || !desktop::requireSoundServer()) return;
  desktop::startQtApplication();
  platform::RunLoop loop;
  // open is called without an environment here, so it reads the session's real variables.
  const auto layers = DesktopLayers::open(loop, DORVIK_SOUND_FOLDER);
  EXPECT_EQ(layers.missing, std::vector<std::string>{});
  EXPECT_TRUE(is<platform::X11GlobalHotkeys>(layers.hotkeys));
  EXPECT_TRUE(is<platform::XTestKeyPoster>(layers.keys));
  EXPECT_TRUE(layers.keys->isAvailable());
  EXPECT_TRUE(is<platform::LinuxAccessibility>(layers.accessibility));
  EXPECT_TRUE(layers.accessibility->isProcessTrusted());
  EXPECT_TRUE(is<platform::PulseAudioSystem>(layers.audio));
  // The session's microphone is there to record from.
  EXPECT_EQ(layers.audio->captureAuthorization(), platform::CaptureAuthorization::authorized);
  EXPECT_TRUE(is<platform::QtPasteboard>(layers.pasteboard));
  EXPECT_TRUE(is<platform::QtLivePanelView>(layers.livePanel));
  // The cue sounds installed with the application.
  EXPECT_TRUE(layers.sounds->play("Tink", 0.25f));
  EXPECT_TRUE(layers.sounds->play("Pop", 0.25f));
}

TEST(DesktopLayers, WithoutDisplayBusOrSoundServerEachFacilityFallsBackAndSaysSo) {
  platform::RunLoop loop;
  // There is no DISPLAY and no bus address, and PULSE_SERVER names a socket that does not exist.
  // The sound folder "/nonexistent" leaves no cue to play. No Qt application is started for this
  // test.
  const auto layers = DesktopLayers::open(loop, "/nonexistent", only({{"PULSE_SERVER", "unix:/nonexistent/pulse"}}));
  EXPECT_TRUE(is<platform::InMemoryGlobalHotkeys>(layers.hotkeys));
  EXPECT_TRUE(is<platform::InMemoryKeyPoster>(layers.keys));
  EXPECT_TRUE(is<platform::InMemoryAccessibility>(layers.accessibility));
  EXPECT_TRUE(is<platform::InMemoryAudioSystem>(layers.audio));
  EXPECT_TRUE(is<platform::InMemorySoundPlayer>(layers.sounds));
  // These are asserted only to exist, since no fall-back type is named for the pasteboard or the
  // panel.
  ASSERT_TRUE(layers.pasteboard);
  ASSERT_TRUE(layers.livePanel);
  EXPECT_TRUE(mentions(layers.missing, "No X display")) << testing::PrintToString(layers.missing);
  EXPECT_TRUE(mentions(layers.missing, "accessibility bus")) << testing::PrintToString(layers.missing);
  EXPECT_TRUE(mentions(layers.missing, "sound server")) << testing::PrintToString(layers.missing);
  // The fall-backs answer like a machine without the facility: nothing to record from, no
  // key to post (so the permissions say so).
  EXPECT_TRUE(layers.audio->devices().empty());
  // An in-memory audio system with no devices reports capture as denied, not just absent.
  EXPECT_EQ(layers.audio->captureAuthorization(), platform::CaptureAuthorization::denied);
  EXPECT_FALSE(layers.keys->isAvailable());
  EXPECT_FALSE(layers.sounds->play("Tink", 0.25f));
}

TEST(DesktopLayers, AWaylandSessionWithoutX11IsToldThatTheHotkeyNeedsX11) {
  platform::RunLoop loop;
  // Only WAYLAND_DISPLAY is set, with no DISPLAY, so the hotkey note must name X11 specifically.
  const auto layers = DesktopLayers::open(
      loop, "/nonexistent", only({{"WAYLAND_DISPLAY", "wayland-0"}, {"PULSE_SERVER", "unix:/nonexistent/pulse"}}));
  EXPECT_TRUE(is<platform::InMemoryGlobalHotkeys>(layers.hotkeys));
  EXPECT_TRUE(mentions(layers.missing, "the global hotkey needs X11 (or XWayland)"))
      << testing::PrintToString(layers.missing);
}

}  // namespace
