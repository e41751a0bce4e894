#include "DorvikCore/HotkeyChord.hpp"

#include "DorvikCore/KeyNames.hpp"

namespace dorvik {

std::string HotkeyChord::Problem::message() const {
  if (const auto* r = as<Reserved>()) return "macOS uses that for " + r->owner;
  if (as<UnsupportedKey>()) return "That key can't be the hotkey";
  return "Add \u2303, \u2325 or \u2318 (function keys work on their own)";
}

std::string HotkeyChord::displayName() const {
  std::string name;
  if (modifiers & control) name += "\u2303";
  if (modifiers & option) name += "\u2325";
  if (modifiers & shift) name += "\u21E7";
  if (modifiers & command) name += "\u2318";
  if (auto key = KeyNames::name(keyCode)) return name.append(*key);
  return name + "Key " + std::to_string(keyCode);
}

std::optional<HotkeyChord::Problem> HotkeyChord::problem() const {
  if (!KeyNames::name(keyCode)) return Problem::unsupportedKey();
  // Shift alone does not make a chord: it would swallow an ordinary typed character.
  if (!(modifiers & (control | option | command)) && !KeyNames::isFunctionKey(keyCode)) {
    return Problem::needsModifier();
  }
  for (const auto& reserved : reservedChords) {
    if (reserved.chord == *this) return Problem::reserved(std::string(reserved.owner));
  }
  return std::nullopt;
}

}  // namespace dorvik
