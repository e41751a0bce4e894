#pragma once

// The Mandarin syllable the front end passes around (toneless pinyin with ü written v, tone 1-4
// or 5 for neutral, r-colouring) and its two readers: tone-marked pinyin ("zhōng") and the
// tone-digit form ("zhong1"). Pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace quenvox::MandarinPinyinNormalizer {

struct Syllable {
  std::string base;
  int tone = 5;
  bool erhua = false;
  friend bool operator==(const Syllable&, const Syllable&) = default;
};

// The last tone mark wins; without one the tone is neutral. Everything but the marked letters
// and ü is kept as written. Never fails.
Syllable normalize(std::string_view text);
// Letters a-z (and ü) followed by one digit 1-5, any case; nothing for anything else.
std::optional<Syllable> parseDigitForm(std::string_view text);

}  // namespace quenvox::MandarinPinyinNormalizer
