#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Core/KeyChord.hpp"

namespace dorvik {

// The dictation hotkey: one key plus modifiers (`keyCode` and `modifiers`), as virtual key code
// and modifier mask of the global hot-key service, so that it goes to the key layers as it is.
struct HotkeyChord : platform::KeyChord {
  // Modifier masks, the ones every key layer of the platform takes; other bits are carried
  // but mean nothing here.
  static constexpr std::uint32_t command = platform::KeyModifier::command;
  static constexpr std::uint32_t shift = platform::KeyModifier::shift;
  static constexpr std::uint32_t option = platform::KeyModifier::option;
  static constexpr std::uint32_t control = platform::KeyModifier::control;

  // Why a chord cannot be the hotkey.
  class Problem {
   public:
    struct Reserved {
      std::string owner;  // the operating-system function that keeps the chord
      bool operator==(const Reserved&) const = default;
    };
    struct UnsupportedKey { bool operator==(const UnsupportedKey&) const = default; };
    struct NeedsModifier { bool operator==(const NeedsModifier&) const = default; };

    static Problem reserved(std::string owner) { return Problem(Reserved{std::move(owner)}); }
    static Problem unsupportedKey() { return Problem(UnsupportedKey{}); }
    static Problem needsModifier() { return Problem(NeedsModifier{}); }

    template <class Case>
    const Case* as() const { return std::get_if<Case>(&value_); }

    std::string message() const;

    bool operator==(const Problem&) const = default;

   private:
    explicit Problem(std::variant<Reserved, UnsupportedKey, NeedsModifier> value) : value_(std::move(value)) {}
    std::variant<Reserved, UnsupportedKey, NeedsModifier> value_;
  };

  struct ReservedChord;

  // Space with Control and Option, shown as ⌃⌥Space.
  static const HotkeyChord defaultChord;
  // Chords the operating system keeps for itself, matched on key code and the exact mask.
  static const std::array<ReservedChord, 5> reservedChords;

  // The modifier symbols in the order ⌃⌥⇧⌘, then the key's name ("Key 53" for a key without one).
  std::string displayName() const;
  // Nothing when the chord can be the hotkey.
  std::optional<Problem> problem() const;

  bool operator==(const HotkeyChord&) const = default;
};

struct HotkeyChord::ReservedChord {
  HotkeyChord chord;
  std::string_view owner;
};

inline constexpr HotkeyChord HotkeyChord::defaultChord{49, HotkeyChord::control | HotkeyChord::option};

inline constexpr std::array<HotkeyChord::ReservedChord, 5> HotkeyChord::reservedChords{{
    {{49, HotkeyChord::command}, "Spotlight"},
    {{49, HotkeyChord::control}, "switching input sources"},
    {{49, HotkeyChord::control | HotkeyChord::command}, "the emoji picker"},
    {{48, HotkeyChord::command}, "the app switcher"},
    {{12, HotkeyChord::command}, "Quit"},
}};

}  // namespace dorvik

template <>
struct std::hash<dorvik::HotkeyChord> : std::hash<platform::KeyChord> {};
