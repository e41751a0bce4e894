#include "Dorvik/Hotkey.hpp"

namespace dorvik {

Hotkey::Hotkey(platform::GlobalHotkeys& hotkeys, std::uint32_t id) : hotkeys_(hotkeys), id_(id) {}

Hotkey::~Hotkey() {
  unregister();
  // The handler refers to this object; it must not outlive it.
  if (handlerRef_) hotkeys_.removeHandler(*handlerRef_);
}

bool Hotkey::registerChord(const HotkeyChord& chord) {
  // A failed registration below leaves nothing registered, not the old chord.
  unregister();
  if (!handlerRef_ && !installHandler()) return false;
  const auto registration =
      hotkeys_.registerHotkey(chord, platform::HotkeyID{signature, id_});
  if (!registration) return false;
  hotKeyRef_ = registration.value();
  chord_ = chord;
  return true;
}

void Hotkey::unregister() {
  if (hotKeyRef_) hotkeys_.unregisterHotkey(*hotKeyRef_);
  hotKeyRef_.reset();
  chord_.reset();
}

bool Hotkey::installHandler() {
  handlerRef_ = hotkeys_.installHandler([this](const platform::HotkeyEvent& event) { return handle(event); });
  return handlerRef_.has_value();
}

bool Hotkey::handle(const platform::HotkeyEvent& event) const {
  // Another hot key's event goes on to its own handler.
  if (event.hotkey.id != id_) return false;
  // Copied, so that a callback may replace itself.
  const auto callback = event.kind == platform::HotkeyEventKind::pressed ? onPress : onRelease;
  if (callback) callback();
  return true;
}

}  // namespace dorvik
