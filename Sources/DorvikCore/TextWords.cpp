/*
 * Word helpers over UTF-8 text. `split` cuts only at single spaces and returns views into the
 * caller's text, so the text must outlive them. `splitAtWhitespace` instead decodes scalars and
 * cuts at any whitespace. `joined` reverses `split`, while `capitalised` and `trailingPunctuation`
 * each work on one word.
 */
#include "DorvikCore/TextWords.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace dorvik::TextWords {

namespace UT = platform::UnicodeText;

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < text.size()) {
    // `find` answers npos when no space is left, so `min` ends the last word at the text's end. A
    // space at the very end puts `start` at the size, which ends the loop.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    // Empty runs from leading, trailing or doubled spaces are skipped: "a  b" gives "a" and "b".
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::vector<std::string> splitCopies(std::string_view text) {
  const std::vector<std::string_view> views = split(text);
  // Each view is copied into an owned string, so the result no longer depends on `text`.
  return {views.begin(), views.end()};
}

std::vector<std::string_view> splitAtWhitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t offset = 0, pieceStart = std::string_view::npos;
  while (offset < text.size()) {
    // `decode` moves `offset` past one scalar, so `start` keeps that scalar's first byte, where a
    // piece ends.
    const std::size_t start = offset;
    if (UT::isWhitespace(UT::decode(text, offset))) {
      if (pieceStart != std::string_view::npos) pieces.push_back(text.substr(pieceStart, start - pieceStart));
      pieceStart = std::string_view::npos;
    } else if (pieceStart == std::string_view::npos) {
      pieceStart = start;
    }
  }
  // A piece running to the end of the text has no whitespace after it to close it.
  if (pieceStart != std::string_view::npos) pieces.push_back(text.substr(pieceStart));
  return pieces;
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator;
    out += words[i];
  }
  return out;
}

std::string capitalised(std::string_view word) {
  if (!UT::isLowercase(UT::firstScalar(word))) return std::string(word);
  // The first character may span several scalars, so it is upper-cased as a whole and the rest of
  // the word is appended unchanged.
  const std::string_view first = UT::firstCharacter(word);
  return UT::uppercased(first) + std::string(word.substr(first.size()));
}

std::string_view trailingPunctuation(std::string_view word) {
  const std::string_view core = UT::trimmedPunctuation(word);
  // `core` is a view inside `word`, so its end, measured from `word`'s start, is where the
  // trailing run begins: for "hi!?" the core "hi" ends at 2 and "!?" is answered.
  return word.substr(static_cast<std::size_t>(core.data() - word.data()) + core.size());
}

}  // namespace dorvik::TextWords
