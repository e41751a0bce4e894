#pragma once

// English text into plain words for the LuxTTS converter: full-width and typographic
// punctuation folded to ASCII or "…", twenty abbreviations expanded, and numbers (thousands
// commas, pounds, dollars, fractions, decimals, percentages, ordinals, years, cardinals)
// spelled out. Every spelled number carries a space on each side; the converter folds the
// doubles. Pure functions over expressions compiled once per process.

#include <cstdint>
#include <string>
#include <string_view>

namespace quenvox::LuxTtsEnglishNormalizer {

// Character map, then abbreviations, then numbers.
std::string normalize(std::string_view text);
std::string normalizeNumbers(std::string_view text);

// "minus " for negatives, scales joined with ", " (no "and"). The most negative 64-bit
// number has no positive counterpart and is LuxTtsError::tokenizerFailed.
std::string cardinalWords(std::int64_t n);
// The leading digits as an ordinal (the suffix plays no part: "2th" is "second"); text
// without leading digits, or with more than a 64-bit number holds, comes back unchanged.
std::string ordinalWords(std::string_view text);
// The last word (after the last space or hyphen) as its ordinal: "twenty-one" to "twenty-first".
std::string ordinalize(std::string_view cardinal);

}  // namespace quenvox::LuxTtsEnglishNormalizer
