#pragma once

// Small text rules the synthesis front ends share: trimming spaces and tabs, numeric
// characters, whole numbers as the rule sets read them, and fixed patterns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Text/Regex.hpp"

namespace quenvox::SpeechText {

// Without leading and trailing space separators and tabs (line breaks stay).
std::string_view trimmedSpacesAndTabs(std::string_view text);

// A character (grapheme cluster) whose first scalar has a numeric type: digits of any script,
// fractions, Roman numerals.
bool isNumericCharacter(std::string_view character);
// Whether any character of the text is numeric.
bool containsNumeric(std::string_view text);

// An optional "+" or "-", then one or more ASCII digits and nothing else, as a signed 64-bit
// number; nothing for anything else or an overflow.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

// A pattern of the program's own, compiled once by its caller; one that does not compile is a
// programming error and ends the process.
platform::Regex fixedPattern(std::string_view pattern, bool caseInsensitive = false);

}  // namespace quenvox::SpeechText
