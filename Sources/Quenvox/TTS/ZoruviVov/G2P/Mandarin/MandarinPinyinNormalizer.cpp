/*
 * Turns one pinyin syllable, tone-marked or tone-digit, into a Syllable. Marked letters are looked
 * up in a table of composed letters to get the plain letter and tone, and the digit form is
 * checked letter by letter. Both readers write ü as v.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <unordered_map>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::MandarinPinyinNormalizer {

namespace {

struct MarkedLetter {
  char plain;
  int tone;  // 0: the letter carries no tone
};

// Keys are composed (NFC) scalars, so decomposed input is composed before lookup. ü has tone 0,
// which changes its letter without touching the tone.
const std::unordered_map<char32_t, MarkedLetter>& markedLetters() {
  static const std::unordered_map<char32_t, MarkedLetter> table{
      {U'\u0101', {'a', 1}}, {U'\u00E1', {'a', 2}}, {U'\u01CE', {'a', 3}}, {U'\u00E0', {'a', 4}},
      {U'\u0113', {'e', 1}}, {U'\u00E9', {'e', 2}}, {U'\u011B', {'e', 3}}, {U'\u00E8', {'e', 4}},
      {U'\u016B', {'u', 1}}, {U'\u00FA', {'u', 2}}, {U'\u01D4', {'u', 3}}, {U'\u00F9', {'u', 4}},
      {U'\u012B', {'i', 1}}, {U'\u00ED', {'i', 2}}, {U'\u01D0', {'i', 3}}, {U'\u00EC', {'i', 4}},
      {U'\u014D', {'o', 1}}, {U'\u00F3', {'o', 2}}, {U'\u01D2', {'o', 3}}, {U'\u00F2', {'o', 4}},
      {U'\u01D6', {'v', 1}}, {U'\u01D8', {'v', 2}}, {U'\u01DA', {'v', 3}}, {U'\u01DC', {'v', 4}},
      {U'\u00FC', {'v', 0}}, {U'\u0144', {'n', 2}}, {U'\u0148', {'n', 3}}, {U'\u01F9', {'n', 4}},
      {U'\u1E3F', {'m', 2}}};
  return table;
}

// The table entry of a character that is one marked letter, composed or not.
const MarkedLetter* markedLetter(std::string_view character) {
  const std::string composed = platform::UnicodeText::nfc(character);
  std::size_t offset = 0;
  const char32_t scalar = platform::UnicodeText::decode(composed, offset);
  // A character that composes to more than one scalar is not one marked letter, so it is kept as
  // written.
  if (offset != composed.size()) return nullptr;
  const auto found = markedLetters().find(scalar);
  return found == markedLetters().end() ? nullptr : &found->second;
}

}  // namespace

Syllable normalize(std::string_view text) {
  Syllable syllable;
  for (const auto character : platform::UnicodeText::characters(text)) {
    if (const auto* letter = markedLetter(character)) {
      syllable.base.push_back(letter->plain);
      // A later mark overwrites an earlier one, and ü never resets the tone. For example, lǜ gives
      // base lv with tone 4.
      if (letter->tone != 0) syllable.tone = letter->tone;
    } else {
      syllable.base += character;
    }
  }
  return syllable;
}

std::optional<Syllable> parseDigitForm(std::string_view text) {
  const auto last = platform::UnicodeText::lastCharacter(text);
  if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
  // Lowercasing first lets ZHONG1 read as zhong tone 1 and lets a capital Ü reach the ü check; a
  // bare "1" leaves no letters and fails.
  const std::string rest = platform::UnicodeText::lowercased(text.substr(0, text.size() - last.size()));
  if (rest.empty()) return std::nullopt;
  Syllable syllable{{}, last[0] - '0', false};
  for (const auto character : platform::UnicodeText::characters(rest)) {
    // Composing also matches u followed by a combining diaeresis.
    if (platform::UnicodeText::nfc(character) == "\u00FC") {
      syllable.base.push_back('v');
    } else if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
      syllable.base.push_back(character[0]);
    } else {
      return std::nullopt;
    }
  }
  return syllable;
}

}  // namespace quenvox::MandarinPinyinNormalizer
