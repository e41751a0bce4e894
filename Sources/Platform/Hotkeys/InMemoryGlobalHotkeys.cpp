/*
 * Claims a chord unless the simulated desktop has another application holding it.
 */
#include "Platform/Hotkeys/InMemoryGlobalHotkeys.hpp"

namespace platform {

std::optional<HotkeyRefusal> InMemoryGlobalHotkeys::grab(const KeyChord& chord) {
  if (occupied_.contains(chord)) return HotkeyRefusal::taken;
  grabbed_.insert(chord);
  return std::nullopt;
}

}  // namespace platform
