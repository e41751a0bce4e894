#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Display names of the keys a hotkey chord may use, by virtual key code. A key without a
// name (Escape, Delete, arrows, keypad, ...) cannot be the hotkey.
namespace dorvik::KeyNames {

inline constexpr std::uint32_t space = 49;
inline constexpr std::uint32_t tab = 48;
inline constexpr std::uint32_t escape = 53;

// The function-key table is asked first, then the table of letters, digits, punctuation
// and named keys.
std::optional<std::string_view> name(std::uint32_t keyCode);
// F1 to F20, which may form a chord without a modifier.
bool isFunctionKey(std::uint32_t keyCode);

}  // namespace dorvik::KeyNames
