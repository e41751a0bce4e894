#pragma once

// Small text helpers: Levenshtein edit distance (insertions, deletions and substitutions
// cost 1) and trimming.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace quenvox::StringUtils {

// The text without spaces and tabs at either end; line breaks stay.
inline std::string_view trimmingBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Distance between two texts counted in user-perceived characters, characters compared by
// canonical equivalence ("é" precomposed equals "e" + U+0301).
std::size_t levenshteinDistance(std::string_view a, std::string_view b);

// The distance and both lengths in characters, from one pass over each text. The working
// rows are kept per thread, so repeated calls (similarity scans over a vocabulary) do not
// allocate once the rows have grown.
struct CharacterEditDistance {
  std::size_t distance = 0;
  std::size_t firstLength = 0;
  std::size_t secondLength = 0;
};
CharacterEditDistance characterEditDistance(std::string_view a, std::string_view b);

// Distance between two sequences of comparable elements.
template <class T>
std::size_t levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  const std::size_t columns = b.size() + 1;
  std::vector<std::size_t> table((a.size() + 1) * columns);
  for (std::size_t j = 0; j < columns; ++j) table[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    table[i * columns] = i;
    for (std::size_t j = 1; j < columns; ++j) {
      const std::size_t substitution = table[(i - 1) * columns + j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      table[i * columns + j] =
          std::min({table[(i - 1) * columns + j] + 1, table[i * columns + j - 1] + 1, substitution});
    }
  }
  return table.back();
}

}  // namespace quenvox::StringUtils
