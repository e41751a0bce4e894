#include "Quenvox/Shared/StringUtils.hpp"

#include <string>
#include <unordered_map>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::StringUtils {
namespace {

// Buffers reused by every call on a thread.
struct Scratch {
  std::string firstText, secondText;
  std::vector<int> first, second;
  std::vector<std::size_t> previous, current;
  std::unordered_map<std::string_view, int> classes;
};

Scratch& scratch() {
  thread_local Scratch buffers;
  return buffers;
}

bool isPlainAscii(std::string_view text) {
  for (const char c : text) {
    // A carriage return joins a following line feed into one character.
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
  }
  return true;
}

// Numbers each character of the text; canonically equivalent characters share a number
// because both texts are compared in normalization form C.
void classify(std::string_view text, std::string& normalized, std::vector<int>& out,
              std::unordered_map<std::string_view, int>& classes) {
  out.clear();
  if (isPlainAscii(text)) {
    for (const char c : text) out.push_back(static_cast<unsigned char>(c));
    return;
  }
  normalized = platform::UnicodeText::nfc(text);
  for (const auto character : platform::UnicodeText::characters(normalized)) {
    if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
      out.push_back(static_cast<unsigned char>(character[0]));
      continue;
    }
    const auto [entry, added] = classes.emplace(character, 0x80 + static_cast<int>(classes.size()));
    out.push_back(entry->second);
  }
}

}  // namespace

CharacterEditDistance characterEditDistance(std::string_view a, std::string_view b) {
  Scratch& s = scratch();
  s.classes.clear();
  classify(a, s.firstText, s.first, s.classes);
  classify(b, s.secondText, s.second, s.classes);
  const std::size_t m = s.first.size(), n = s.second.size();
  CharacterEditDistance result{0, m, n};
  if (m == 0 || n == 0) {
    result.distance = m + n;
    return result;
  }
  // Two rows of the (m + 1) x (n + 1) table: the same values, without the full table.
  s.previous.resize(n + 1);
  s.current.resize(n + 1);
  for (std::size_t j = 0; j <= n; ++j) s.previous[j] = j;
  for (std::size_t i = 1; i <= m; ++i) {
    s.current[0] = i;
    const int left = s.first[i - 1];
    for (std::size_t j = 1; j <= n; ++j) {
      const std::size_t substitution = s.previous[j - 1] + (left == s.second[j - 1] ? 0 : 1);
      s.current[j] = std::min({s.previous[j] + 1, s.current[j - 1] + 1, substitution});
    }
    s.previous.swap(s.current);
  }
  result.distance = s.previous[n];
  return result;
}

std::size_t levenshteinDistance(std::string_view a, std::string_view b) { return characterEditDistance(a, b).distance; }

}  // namespace quenvox::StringUtils
