/*
 * Checks hotkey chords, each a key code plus a modifier mask: how they display, which problem each
 * has and its message, the key-name tables, and hashing. Display puts the modifier symbols in a
 * fixed order before the key name, or "Key N" when the code has no name.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "DorvikCore/HotkeyChord.hpp"
#include "DorvikCore/KeyNames.hpp"

using namespace dorvik;

namespace {

// Short aliases keep the case table readable; masks combine with bitwise or.
constexpr auto cmd = HotkeyChord::command;
constexpr auto shift = HotkeyChord::shift;
constexpr auto opt = HotkeyChord::option;
constexpr auto ctrl = HotkeyChord::control;

using ChordProblem = HotkeyChord::Problem;

TEST(HotkeyChord, DisplayNamesAndProblems) {
  // An unnamed key is unsupported even with no modifiers. The reserved table matches key and exact
  // mask, so extra bits lift the reservation without changing the display. Shift alone or no
  // modifier is not enough except for function keys such as F5 and F17, while Option alone is.
  const struct {
    HotkeyChord chord;
    const char* display;
    std::optional<ChordProblem> problem;
  } cases[] = {
      {{49, ctrl | opt}, "\u2303\u2325Space", std::nullopt},
      {{49, cmd}, "\u2318Space", ChordProblem::reserved("Spotlight")},
      {{49, cmd | shift}, "\u21E7\u2318Space", std::nullopt},  // the reserved table matches the exact mask
      {{49, ctrl}, "\u2303Space", ChordProblem::reserved("switching input sources")},
      {{49, ctrl | cmd}, "\u2303\u2318Space", ChordProblem::reserved("the emoji picker")},
      {{48, cmd}, "\u2318Tab", ChordProblem::reserved("the app switcher")},
      {{12, cmd}, "\u2318Q", ChordProblem::reserved("Quit")},
      {{12, cmd | 0x10000}, "\u2318Q", std::nullopt},  // an unrelated bit makes it another chord
      {{96, 0}, "F5", std::nullopt},
      {{64, shift}, "\u21E7F17", std::nullopt},
      {{0, 0}, "A", ChordProblem::needsModifier()},
      {{0, shift}, "\u21E7A", ChordProblem::needsModifier()},
      {{0, opt}, "\u2325A", std::nullopt},
      {{53, ctrl}, "\u2303Key 53", ChordProblem::unsupportedKey()},
      {{53, 0}, "Key 53", ChordProblem::unsupportedKey()},  // unsupported wins over needs-modifier
      {{123, cmd}, "\u2318Key 123", ChordProblem::unsupportedKey()},
      {{4294967295u, ctrl}, "\u2303Key 4294967295", ChordProblem::unsupportedKey()},
      {{36, ctrl | opt | shift | cmd}, "\u2303\u2325\u21E7\u2318Return", std::nullopt},
      {{42, ctrl}, "\u2303\\", std::nullopt},
      {{50, ctrl}, "\u2303`", std::nullopt},
      {{39, ctrl}, "\u2303'", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.chord.displayName(), c.display);
    EXPECT_EQ(c.chord.problem(), c.problem) << c.display;
  }
  // The default is key 49, which displays as Space, and it must itself pass problem().
  EXPECT_EQ(HotkeyChord::defaultChord, (HotkeyChord{49, 6144}));
  EXPECT_EQ(HotkeyChord::defaultChord.problem(), std::nullopt);
}

TEST(HotkeyChord, ProblemMessages) {
  EXPECT_EQ(ChordProblem::unsupportedKey().message(), "That key can't be the hotkey");
  EXPECT_EQ(ChordProblem::needsModifier().message(), "Add \u2303, \u2325 or \u2318 (function keys work on their own)");
  EXPECT_EQ(ChordProblem::reserved("Spotlight").message(), "macOS uses that for Spotlight");
  EXPECT_NE(ChordProblem::reserved("Spotlight"), ChordProblem::reserved("Quit"));
}

// Scanning codes 0 to 255 pins the table sizes at 20 function keys and 70 named codes.
// Function-key codes aren't in F-number order (F1 is 122, F20 is 90), and escape has no name.
TEST(KeyNames, Tables) {
  int functionKeys = 0, named = 0;
  for (std::uint32_t code = 0; code < 256; ++code) {
    if (KeyNames::isFunctionKey(code)) ++functionKeys;
    if (KeyNames::name(code)) ++named;
  }
  EXPECT_EQ(functionKeys, 20);
  EXPECT_EQ(named, 70);
  EXPECT_EQ(KeyNames::name(122), "F1");
  EXPECT_EQ(KeyNames::name(90), "F20");
  EXPECT_EQ(KeyNames::name(KeyNames::space), "Space");
  EXPECT_EQ(KeyNames::name(KeyNames::tab), "Tab");
  EXPECT_EQ(KeyNames::name(KeyNames::escape), std::nullopt);
  EXPECT_EQ(KeyNames::name(29), "0");
  EXPECT_FALSE(KeyNames::isFunctionKey(49));
}

TEST(HotkeyChord, HashesByBothFields) {
  // A duplicate chord collapses, while a change in either field keeps chords apart, so four
  // entries give three.
  const std::unordered_set<HotkeyChord> set{{49, cmd}, {49, ctrl}, {48, cmd}, {49, cmd}};
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
