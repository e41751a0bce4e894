/*
 * Implements the shared text helpers over the platform's Unicode scanning: trimming, numeric
 * detection per grapheme cluster, strict whole-number parsing, and compiling built-in patterns
 * that must not fail.
 */
#include "Quenvox/TTS/Shared/SpeechText.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::SpeechText {

namespace UT = platform::UnicodeText;

std::string_view trimmedSpacesAndTabs(std::string_view text) {
  // Line breaks are kept because only tabs and space separators match the predicate.
  return UT::trimmed(text, [](char32_t c) { return c == U'\t' || UT::isSpaceSeparator(c); });
}

bool isNumericCharacter(std::string_view character) {
  return !character.empty() && UT::hasNumericType(UT::firstScalar(character));
}

bool containsNumeric(std::string_view text) {
  for (const std::string_view character : UT::characters(text)) {
    if (isNumericCharacter(character)) return true;
  }
  return false;
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign, or empty text, is not a number.
  if (text.empty()) return std::nullopt;
  // Accumulated on the negative side, which holds the one extra value.
  std::int64_t value = 0;
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Checks before multiplying that value * 10 - digit stays at or above the minimum. The digits
    // 9223372036854775808 end exactly at the minimum, which is accepted only with a minus sign.
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // A positive magnitude of 2^63 cannot be negated into range, so it counts as overflow.
  if (value == lowest) return std::nullopt;
  return -value;
}

platform::Regex fixedPattern(std::string_view pattern, bool caseInsensitive) {
  auto compiled = platform::Regex::compile(pattern, caseInsensitive);
  if (!compiled) {
    std::fprintf(stderr, "fixed pattern does not compile: %.*s\n", static_cast<int>(pattern.size()), pattern.data());
    std::abort();
  }
  return std::move(*compiled);
}

}  // namespace quenvox::SpeechText
