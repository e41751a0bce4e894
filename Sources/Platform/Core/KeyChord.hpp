#pragma once

// Keys as the application numbers them, in every platform layer that takes or sends keys:
// the virtual key codes of the standard US layout (Space 49, V 9, Delete 51, Escape 53) and
// the modifier masks below. Each implementation maps them to its own system's key symbols.

#include <cstdint>
#include <functional>

namespace platform {

namespace KeyModifier {
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t option = 0x800;
inline constexpr std::uint32_t control = 0x1000;
}  // namespace KeyModifier

// One key plus a set of modifier keys. Bits of `modifiers` outside KeyModifier are carried
// along but mean nothing.
struct KeyChord {
  std::uint32_t keyCode = 0;
  std::uint32_t modifiers = 0;

  bool operator==(const KeyChord&) const = default;
};

}  // namespace platform

template <>
struct std::hash<platform::KeyChord> {
  std::size_t operator()(const platform::KeyChord& c) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{c.keyCode} << 32) | c.modifiers);
  }
};
