#pragma once

// Small text helpers the French and Spanish rules share: scalars in and out, literal
// replacement, splitting and table membership. Included only by their .cpp files.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::RomanceText {

inline std::u32string scalars(std::string_view text) {
  std::u32string out;
  for (std::size_t offset = 0; offset < text.size();) out.push_back(platform::UnicodeText::decode(text, offset));
  return out;
}

inline std::string utf8(std::u32string_view scalars) {
  std::string out;
  for (const char32_t c : scalars) platform::UnicodeText::appendScalar(out, c);
  return out;
}

inline bool contains(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// Every occurrence of `from` replaced by `to`, left to right.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The pieces between any of the ASCII `separators`, empty pieces dropped.
inline std::vector<std::string> split(std::string_view text, std::string_view separators) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Punctuation that ends a phrase: the word before it takes full stress, and the French and
// Spanish rules let no liaison or allophone reach across it.
inline constexpr std::array<std::string_view, 15> pauseMarks{",", ".", "!", "?", ";", ":", "—", "…",
                                                             "(", ")", "«", "»", "\"", "“", "”"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& table, std::string_view text) {
  return std::find(table.begin(), table.end(), text) != table.end();
}

}  // namespace quenvox::RomanceText
