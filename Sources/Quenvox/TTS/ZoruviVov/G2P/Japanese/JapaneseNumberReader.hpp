#pragma once

// Reads a run of decimal digits as Japanese words in hiragana, so that the tokenizer and the
// romaniser see words instead of digits. Up to nine digits are read with the units ten,
// hundred, thousand, ten thousand and hundred million and their sound changes (さんびゃく,
// いっせん); ten or more characters are read one by one. Pure functions, safe from any thread.

#include <string>
#include <string_view>

namespace quenvox::JapaneseNumberReader {

// Commas are dropped before counting ("1,000" reads せん); zero reads ゼロ; a character that is
// neither a digit nor "." reads as nothing. Empty text gives empty text.
std::string hiragana(std::string_view digits);

}  // namespace quenvox::JapaneseNumberReader
