#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "DorvikCore/AppCategory.hpp"
#include "DorvikCore/TextCleanup.hpp"

// Fits a dictated sentence to the application it goes into and to the text before the caret:
// its first word's capital, its final period, and what a terminal may receive. `before` is
// the text just before the caret, absent when the field does not tell it. Pure functions.
namespace dorvik::DictationFormatter {

inline constexpr std::u32string_view sentenceEnds = TextCleanup::sentenceEnds;

// Lower-case English words that lose a capital the engine gave them mid-sentence. "I" is not
// one of them. Sorted, for binary search.
inline constexpr std::array<std::string_view, 53> commonWords{
    "a",     "also",  "an",    "and",   "as",    "at",   "but",    "by",    "for",   "from",  "he",
    "her",   "here",  "his",   "how",   "if",    "in",   "is",     "it",    "its",   "just",  "maybe",
    "my",    "no",    "not",   "of",    "on",    "or",   "our",    "please", "she",  "so",    "that",
    "the",   "their", "then",  "there", "these", "they", "this",   "those", "to",    "we",    "what",
    "when",  "where", "which", "who",   "why",   "with", "yes",    "you",   "your",
};
static_assert(std::is_sorted(commonWords.begin(), commonWords.end()));

// A run of a text in UTF-8 bytes, [begin, end).
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

std::string format(std::string_view text, AppCategory category, const std::optional<std::string>& before);
// Unchanged unless the application is a terminal; there line breaks and tabs collapse to one
// space, so nothing typed runs as a command, control characters are dropped, and bytes that
// are not UTF-8 become U+FFFD.
std::string terminalSafe(std::string_view text, const std::optional<std::string>& bundleID);
bool startsSentence(const std::optional<std::string>& before);
// The first word: a letter after any leading whitespace, then letters and apostrophes.
std::optional<ByteRange> firstWordRange(std::string_view text);
// Leaves words with any capital alone ("iPhone", "NASA").
std::string capitalisingFirstWord(std::string_view text);
// "The" becomes "the"; "THE", "Paris" and "I" stay.
std::string loweringCommonFirstWord(std::string_view text);

}  // namespace dorvik::DictationFormatter
