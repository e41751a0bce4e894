#pragma once

// The one table between the application's keys (KeyChord: virtual key codes of the standard
// US layout and KeyModifier masks) and X11's key symbols.

#include <array>
#include <cstdint>
#include <optional>

namespace platform::KeyTable {

// The X key symbol of a key code; nothing for a key the table does not know.
std::optional<std::uint32_t> keySymbol(std::uint32_t keyCode);

// A modifier of KeyChord and the X keys that hold it down: the key posted for it first, then
// another key that counts as the same modifier.
struct ModifierKey {
  std::uint32_t modifier = 0;   // a KeyModifier mask
  std::uint32_t keySymbol = 0;  // posted when the modifier is to be held
  std::uint32_t otherKeySymbol = 0;
};

// Control, Shift, Option (the Alt keys) and Command (the Super keys), in the order they are
// pressed when a chord is posted.
extern const std::array<ModifierKey, 4> modifierKeys;

// The lock keys, whose state every key event carries but which must not decide a chord.
extern const std::uint32_t capsLockSymbol;
extern const std::uint32_t numLockSymbol;

}  // namespace platform::KeyTable
