#pragma once

// Spells one toneless pinyin syllable ("v" for ü) in the Kokoro Mandarin phoneme alphabet:
// the initial's Bopomofo letter, the final's symbol (a Bopomofo letter, or one hanzi standing
// for a compound final), ㄦ when r-coloured and the tone digit 1-5, with no separators.
// Immutable tables, safe from any thread.

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quenvox::MandarinBopomofoMap {

// Tried in this order as prefixes, the two-letter initials first.
inline constexpr std::array<std::string_view, 21> initials{"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                           "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};
const std::map<std::string, std::string, std::less<>>& initialMap();
const std::map<std::string, std::string, std::less<>>& finalMap();
// The punctuation (and the space) the Mandarin front end lets through; one character each.
const std::set<std::string, std::less<>>& allowedPunctuation();

// Every character a phoneme string may hold: the symbols of the two maps, the tone digits and
// the allowed punctuation.
const std::set<std::string, std::less<>>& phonemeAlphabet();
// True for a ready phoneme string: syllables (symbols closed by a tone digit) and punctuation
// between them, with at least one Bopomofo letter. Such a string may hold hanzi (the compound finals), so it cannot be told from
// text by its script alone, and its digits are tones, not numbers.
bool isPhonemeString(std::string_view text);

// None for an empty syllable or one whose initial or final has no symbol; a tone outside 1-5
// adds no digit.
std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);

}  // namespace quenvox::MandarinBopomofoMap
