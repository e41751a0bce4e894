/*
 * Picks each desktop facility at start-up: each helper tries the Linux implementation, and when it
 * throws the error type expected of it, puts in the in-memory implementation and appends a
 * sentence to `missing` instead. Each helper fills only its own fields, so their outcomes do not
 * depend on one another. `open` runs them in turn, which also sets the order of the notes in
 * `missing`.
 */
#include "Platform/Desktop/DesktopLayers.hpp"

#include <QApplication>

#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/Accessibility/InMemoryKeyPoster.hpp"
#include "Platform/Accessibility/Linux/AccessibilityBusError.hpp"
#include "Platform/Accessibility/Linux/LinuxAccessibility.hpp"
#include "Platform/Accessibility/Linux/XTestKeyPoster.hpp"
#include "Platform/Audio/AudioError.hpp"
#include "Platform/Audio/InMemoryAudioSystem.hpp"
#include "Platform/Audio/InMemorySoundPlayer.hpp"
#include "Platform/Audio/Linux/PulseAudioSystem.hpp"
#include "Platform/Audio/Linux/PulseSoundPlayer.hpp"
#include "Platform/Hotkeys/InMemoryGlobalHotkeys.hpp"
#include "Platform/Hotkeys/Linux/X11GlobalHotkeys.hpp"
#include "Platform/LivePanel/InMemoryLivePanelView.hpp"
#include "Platform/LivePanel/Linux/QtLivePanelView.hpp"
#include "Platform/Pasteboard/InMemoryPasteboard.hpp"
#include "Platform/Pasteboard/Linux/QtPasteboard.hpp"
#include "Platform/X11/X11Error.hpp"

namespace platform {

namespace {

// An empty value counts as unset, so `DISPLAY=` takes the same path as no `DISPLAY` at all.
bool isSet(const std::optional<std::string>& value) { return value && !value->empty(); }

void openX11(DesktopLayers& layers, RunLoop& mainLoop, const Environment& env) {
  const auto display = env("DISPLAY");
  try {
    // A missing display is sent through the same catch as a display that fails to open, so both
    // cases get the same in-memory layers and a note.
    if (!isSet(display)) throw X11Error::cannotOpen("");
    layers.hotkeys = std::make_unique<X11GlobalHotkeys>(*display, mainLoop);
    layers.keys = std::make_unique<XTestKeyPoster>(*display);
    return;
  } catch (const X11Error& error) {
    // Both fields are replaced even when only the key poster failed after the hotkeys opened.
    // Hotkeys and key posting are therefore either both X11 or both in-memory.
    layers.hotkeys = std::make_unique<InMemoryGlobalHotkeys>();
    auto keys = std::make_unique<InMemoryKeyPoster>();
    // The in-memory poster is marked unavailable, which matches the note saying that text cannot
    // be pasted.
    keys->setAvailable(false);
    layers.keys = std::move(keys);
    // No `DISPLAY` but a `WAYLAND_DISPLAY` means a Wayland session without XWayland, and it gets
    // its own explanation. Any other failure quotes the X11 error's own text.
    if (!isSet(display) && isSet(env("WAYLAND_DISPLAY"))) {
      layers.missing.push_back(
          "This Wayland session has no X11: the global hotkey needs X11 (or XWayland), so there is no hotkey, and "
          "text cannot be pasted for you.");
    } else {
      layers.missing.push_back(error.localizedDescription() +
                               ": there is no global hotkey, and text cannot be pasted for you.");
    }
  }
}

void openAccessibility(DesktopLayers& layers, const Environment& env) {
  const auto display = env("DISPLAY");
  try {
    // An unset or empty `DISPLAY` is passed as nothing rather than as an empty name.
    auto accessibility = std::make_unique<LinuxAccessibility>(isSet(display) ? display : std::nullopt, env);
    // A bus error reported without throwing keeps the Linux implementation and only notes the
    // reduced mode. A thrown `AccessibilityBusError` replaces it with the in-memory one.
    if (const auto& error = accessibility->busError()) {
      layers.missing.push_back(error->localizedDescription() + ": text is pasted rather than written into fields.");
    }
    layers.accessibility = std::move(accessibility);
  } catch (const AccessibilityBusError& error) {
    layers.accessibility = std::make_unique<InMemoryAccessibility>();
    layers.missing.push_back(error.localizedDescription() + ": no text field can be found to write into.");
  }
}

void openAudio(DesktopLayers& layers, RunLoop& mainLoop, const std::filesystem::path& soundFolder,
               const Environment& env) {
  const auto server = env("PULSE_SERVER");
  try {
    // If the audio system opens but the sound player throws, the catch replaces both, so recording
    // and cues never come from different implementations.
    layers.audio = std::make_unique<PulseAudioSystem>(mainLoop, isSet(server) ? server : std::nullopt);
    layers.sounds = std::make_unique<PulseSoundPlayer>(soundFolder, isSet(server) ? server : std::nullopt);
  } catch (const AudioError& error) {
    auto audio = std::make_unique<InMemoryAudioSystem>();
    audio->setCaptureAuthorization(CaptureAuthorization::denied);  // nothing to record from
    layers.audio = std::move(audio);
    // The sound set is empty, so this player has no cue sounds.
    layers.sounds = std::make_unique<InMemorySoundPlayer>(std::set<std::string, std::less<>>{});
    layers.missing.push_back(error.localizedDescription() + ": nothing can be recorded, and no sounds are played.");
  }
}

void openQt(DesktopLayers& layers) {
  // The cast is null unless the running application is a widgets `QApplication`, for example when
  // none has been created yet.
  const auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  const auto platform = application ? QGuiApplication::platformName() : QString();
  // The "offscreen" and "minimal" Qt platforms draw no windows, so they are treated like having no
  // application.
  if (application && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
    layers.pasteboard = std::make_unique<QtPasteboard>();
    layers.livePanel = std::make_unique<QtLivePanelView>();
    return;
  }
  layers.pasteboard = std::make_unique<InMemoryPasteboard>();
  layers.livePanel = std::make_unique<InMemoryLivePanelView>();
  layers.missing.push_back(
      "No window system is running for this application: the live text panel is not shown, and the clipboard is "
      "not the desktop's.");
}

}  // namespace

// The notes in `missing` follow this order: X11, accessibility, audio, then Qt.
DesktopLayers DesktopLayers::open(RunLoop& mainLoop, const std::filesystem::path& soundFolder, const Environment& env) {
  DesktopLayers layers;
  openX11(layers, mainLoop, env);
  openAccessibility(layers, env);
  openAudio(layers, mainLoop, soundFolder, env);
  openQt(layers);
  return layers;
}

}  // namespace platform
