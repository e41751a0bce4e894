#pragma once

// Numbers in Spanish or French running text spelled as words before the text reaches the
// grapheme-to-phoneme rules: whole numbers with or without thousands separators, decimals and
// percentages. Pure; any thread may call it.

#include <string>
#include <string_view>

namespace quenvox::RomanceNumberNormalizer {

enum class Language { spanish, french };

// Every number of `text` replaced by its words; the text between numbers stays as it is.
// A whole part of 10^12 or more is read out character by character.
std::string normalize(std::string_view text, Language language);

}  // namespace quenvox::RomanceNumberNormalizer
