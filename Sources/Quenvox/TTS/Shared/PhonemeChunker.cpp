/*
 * Splits text by grapheme-cluster index. It first computes the byte offset of every character,
 * then walks windows of maxLength characters. Each window is cut just after the last space or
 * boundary mark inside it, or at the window's end when there is none. Every piece is trimmed
 * before it is kept.
 */
#include "Quenvox/TTS/Shared/PhonemeChunker.hpp"

#include <stdexcept>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::PhonemeChunker {

namespace {

namespace UT = platform::UnicodeText;

bool isWhitespaceCharacter(std::string_view character) { return UT::isWhitespace(UT::firstScalar(character)); }

void appendTrimmed(std::vector<std::string>& pieces, std::string_view piece) {
  const std::string_view trimmed = UT::trimmedWhitespace(piece);
  if (!trimmed.empty()) pieces.emplace_back(trimmed);
}

}  // namespace

const BoundarySet& defaultBoundaryPunctuation() {
  static const BoundarySet set{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
  return set;
}

std::vector<std::string> chunk(std::string_view text, std::size_t maxLength, const BoundarySet& boundaryPunctuation) {
  if (maxLength < 1) throw std::invalid_argument("PhonemeChunker.chunk needs a maximum length of at least 1");
  std::vector<std::string> pieces;
  const std::vector<std::size_t> bounds = UT::characterBoundaries(text);
  // bounds[n] is the text's end offset, which slice(s, n) relies on.
  const std::size_t n = bounds.size() - 1;  // characters
  if (n == 0) return pieces;
  // Short text becomes one trimmed piece, and text made only of white space yields no piece.
  if (n <= maxLength) {
    appendTrimmed(pieces, text);
    return pieces;
  }
  const auto character = [&](std::size_t i) { return text.substr(bounds[i], bounds[i + 1] - bounds[i]); };
  const auto slice = [&](std::size_t from, std::size_t to) { return text.substr(bounds[from], bounds[to] - bounds[from]); };
  std::size_t s = 0;
  while (s < n && isWhitespaceCharacter(character(s))) ++s;
  while (n - s > maxLength) {
    const std::size_t e = s + maxLength;
    // The window's first character is never a cut: every piece keeps at least one character.
    std::size_t cut = e;
    // Searches backwards from the window's last character. With maxLength 5 on "ab cdefg", index 2
    // is a space, so cut = 3 and the pieces are "ab" and "cdefg".
    for (std::size_t j = e - 1; j > s; --j) {
      const std::string_view c = character(j);
      if (isWhitespaceCharacter(c) || boundaryPunctuation.contains(c)) {
        cut = j + 1;
        break;
      }
    }
    // A punctuation mark stays at the end of the piece it closes, because cut is one past it.
    appendTrimmed(pieces, slice(s, cut));
    s = cut;
    while (s < n && isWhitespaceCharacter(character(s))) ++s;
  }
  // What remains here is at most maxLength characters long.
  if (s < n) appendTrimmed(pieces, slice(s, n));
  return pieces;
}

}  // namespace quenvox::PhonemeChunker
