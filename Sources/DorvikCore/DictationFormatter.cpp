/*
 * Adjusts dictated text for where it goes. format drops a final period outside prose and, in code,
 * lowers a common capitalised first word. Otherwise it capitalises or lowers the first word
 * depending on whether the text before the caret ends a sentence. terminalSafe flattens line
 * breaks and tabs and removes control characters for terminal apps. Both work on the characters
 * that UnicodeText splits out, not on bytes.
 */
#include "DorvikCore/DictationFormatter.hpp"

#include <vector>

#include "DorvikCore/TextWords.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik::DictationFormatter {

namespace UT = platform::UnicodeText;

namespace {

// Whether a character is a single scalar from the set.
bool isOneOf(std::string_view character, std::u32string_view set) {
  // The character must decode to exactly one scalar, so a letter followed by a combining mark
  // never counts as a member of the set.
  std::size_t offset = 0;
  const char32_t scalar = UT::decode(character, offset);
  return offset == character.size() && set.find(scalar) != std::u32string_view::npos;
}

bool isLineBreak(std::string_view character) { return UT::isNewline(UT::firstScalar(character)); }

bool isWordCharacter(std::string_view character) {
  return character == "'" || character == "\u2019" || UT::isLetter(UT::firstScalar(character));
}

template <class Pred>
bool anyScalar(std::string_view text, Pred pred) {
  std::size_t offset = 0;
  while (offset < text.size())
    if (pred(UT::decode(text, offset))) return true;
  return false;
}

// The whitespace a text opens with, which stands between the text before the caret and the
// first word.
std::string_view leadingWhitespace(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    if (!UT::isWhitespace(UT::decode(text, offset))) return text.substr(0, start);
  }
  return text;
}

std::string replacingRange(std::string_view text, ByteRange range, std::string_view replacement) {
  std::string out(text.substr(0, range.begin));
  out += replacement;
  out += text.substr(range.end);
  return out;
}

}  // namespace

std::string format(std::string_view text, AppCategory category, const std::optional<std::string>& before) {
  if (text.empty()) return {};
  std::string out(text);
  // Outside prose a single trailing period is dropped but an ellipsis is kept: "Done." becomes
  // "Done", while "Wait..." stays as it is.
  if (category != AppCategory::prose && out.ends_with('.') && !out.ends_with("..")) out.pop_back();
  if (category == AppCategory::code) return loweringCommonFirstWord(out);
  // A line break the text itself opens with (a spoken "new paragraph") starts a sentence too.
  std::optional<std::string> context = before;
  // Appending the text's own leading whitespace means that text opening with a line break starts a
  // sentence even when the caret follows "and".
  if (context) context->append(leadingWhitespace(out));
  return startsSentence(context) ? capitalisingFirstWord(out) : loweringCommonFirstWord(out);
}

std::string terminalSafe(std::string_view text, const std::optional<std::string>& bundleID) {
  if (!AppCategory::isTerminal(bundleID)) return std::string(text);
  // Decoded before anything is dropped: bytes on either side of a dropped character could
  // otherwise join into a new one (C2 and 85 around a NUL make U+0085, a line break).
  const std::string decoded = UT::sanitized(text);
  std::string out;
  out.reserve(decoded.size());
  bool inBreakRun = false;  // the last character written is a space that stands for breaks
  // Each run of line breaks and tabs becomes one space. A dropped control character does not end
  // the run, so two words separated by a line break, a control character and another line break
  // come out with a single space between them.
  for (const std::string_view character : UT::characters(decoded)) {
    if (isLineBreak(character) || character == "\t") {
      if (!inBreakRun) out += ' ';
      inBreakRun = true;
    } else if (!anyScalar(character, UT::isControl)) {
      out += character;
      inBreakRun = false;
    }
  }
  return out;
}

// Looks back past spaces and tabs only; the first other character decides. A line break, or a
// single-scalar character from sentenceEnds, starts a sentence. No context, or a context made only
// of spaces and tabs, also counts as a start.
bool startsSentence(const std::optional<std::string>& before) {
  if (!before) return true;
  const std::vector<std::string_view> characters = UT::characters(*before);
  for (auto it = characters.rbegin(); it != characters.rend(); ++it) {
    if (*it == " " || *it == "\t") continue;
    return isLineBreak(*it) || isOneOf(*it, sentenceEnds);
  }
  return true;
}

// boundaries has one entry more than there are characters, so character(i) is valid for each i
// below count. The word must begin with a letter, so "2 apples" has none. It runs through letters
// and apostrophes: "don't" is one word, while "well-known" ends at the hyphen.
std::optional<ByteRange> firstWordRange(std::string_view text) {
  const std::vector<std::size_t> boundaries = UT::characterBoundaries(text);
  const auto character = [&](std::size_t i) { return text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]); };
  const std::size_t count = boundaries.size() - 1;
  std::size_t i = 0;
  while (i < count && UT::isWhitespace(UT::firstScalar(character(i)))) ++i;
  if (i == count || !UT::isLetter(UT::firstScalar(character(i)))) return std::nullopt;
  std::size_t end = i + 1;
  while (end < count && isWordCharacter(character(end))) ++end;
  return ByteRange{boundaries[i], boundaries[end]};
}

std::string capitalisingFirstWord(std::string_view text) {
  const std::optional<ByteRange> range = firstWordRange(text);
  if (!range) return std::string(text);
  const std::string_view word = text.substr(range->begin, range->end - range->begin);
  // A word with any capital, such as "iPhone" or "NASA", is left as typed.
  if (anyScalar(word, UT::isUppercase)) return std::string(text);
  return replacingRange(text, *range, TextWords::capitalised(word));
}

std::string loweringCommonFirstWord(std::string_view text) {
  const std::optional<ByteRange> range = firstWordRange(text);
  if (!range) return std::string(text);
  const std::string_view word = text.substr(range->begin, range->end - range->begin);
  const std::string_view first = UT::firstCharacter(word);
  // Only a word with a capital first letter and no capital after it is lowered, and only if its
  // lowercase form is in commonWords. binary_search requires commonWords to be sorted. Any word
  // missing from that list keeps its capital.
  if (!UT::isUppercase(UT::firstScalar(first)) || anyScalar(word.substr(first.size()), UT::isUppercase))
    return std::string(text);
  const std::string lowered = UT::lowercased(word);
  if (!std::binary_search(commonWords.begin(), commonWords.end(), std::string_view(lowered)))
    return std::string(text);
  return replacingRange(text, *range, lowered);
}

}  // namespace dorvik::DictationFormatter
