#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "DorvikCore/HotkeyChord.hpp"
#include "Platform/Hotkeys/GlobalHotkeys.hpp"

namespace dorvik {

// One key chord made a system-wide hot key: pressing and releasing it anywhere calls
// `onPress` and `onRelease`, even while another application is in front. The application
// owns two, told apart by `id`: the dictation chord (1) and Escape while recording (2).
// Main thread.
class Hotkey {
 public:
  // The application's four-character signature "DRVK", its bytes in order as one
  // big-endian value; every hot key of the application carries it.
  static constexpr std::uint32_t signature = 0x4452564B;

  Hotkey(platform::GlobalHotkeys& hotkeys, std::uint32_t id);
  // Gives the chord back and removes the event handler.
  ~Hotkey();
  Hotkey(const Hotkey&) = delete;
  Hotkey& operator=(const Hotkey&) = delete;

  // Replaces any earlier registration with `chord`; false when the chord is taken or the
  // system refuses it (or its events), and then no chord is registered at all.
  bool registerChord(const HotkeyChord& chord);
  // Removes the registration, if any, and forgets the chord.
  void unregister();

  std::uint32_t id() const { return id_; }
  // The chord registered now; absent when none is.
  const std::optional<HotkeyChord>& chord() const { return chord_; }

  std::function<void()> onPress = [] {};
  std::function<void()> onRelease = [] {};

 private:
  bool installHandler();
  // Answers whether the event was this hot key's.
  bool handle(const platform::HotkeyEvent& event) const;

  platform::GlobalHotkeys& hotkeys_;
  std::uint32_t id_;
  std::optional<platform::HotkeyRegistration> hotKeyRef_;
  std::optional<platform::HotkeyHandlerToken> handlerRef_;
  std::optional<HotkeyChord> chord_;
};

}  // namespace dorvik
