/*
 * Cleans a rewrite model's raw reply. `clean` trims it and drops control characters. It then
 * strips a code fence, a short introduction line ending in a colon, every prompt delimiter and one
 * enclosing pair of quotation marks, in that order. Finally it checks the result's size and puts
 * the original passage's surrounding white space back. The fence goes before the introduction
 * check, so a fence line, then "Here it is:", then the text, then a closing fence ends as the text
 * alone.
 */
#include "DorvikCore/RewriteReply.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "Platform/Text/UnicodeText.hpp"

namespace dorvik::RewriteReply {
namespace {

namespace UT = platform::UnicodeText;

constexpr std::string_view fence = "```";
// A first line counts as an introduction only up to this many characters.
constexpr std::size_t introductionLimit = 79;  // characters of an introduction line

struct QuotePair {
  std::string_view opening, closing;
};
// A pair is stripped only when its opening and closing marks both match, so mixed marks stay.
constexpr std::array<QuotePair, 4> quotePairs{{
    {"\"", "\""},
    {"\xE2\x80\x9C", "\xE2\x80\x9D"},  // “ ”
    {"'", "'"},
    {"\xC2\xAB", "\xC2\xBB"},  // « »
}};

// Splits at each line feed and keeps empty pieces: a trailing line feed yields a final empty line,
// and empty text yields one empty line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  result.push_back(text.substr(start));
  return result;
}

std::string joined(std::vector<std::string_view>::const_iterator first, std::vector<std::string_view>::const_iterator last) {
  std::string text;
  for (auto it = first; it != last; ++it) {
    if (it != first) text += '\n';
    text.append(*it);
  }
  return text;
}

// Trims only tabs and space separators, not line breaks, so a closing fence indented by spaces is
// still found.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
  return UT::trimmed(text, [](char32_t c) { return c == U'\t' || UT::isSpaceSeparator(c); });
}

// Whether the text begins with `prefix` as whole characters: a combining mark after the
// prefix would make its last character another one.
bool beginsWith(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  if (text.size() == prefix.size()) return true;
  // The prefix end must remain a character boundary once the following scalar is included; a
  // backtick followed by a combining mark fails.
  std::size_t next = prefix.size();
  UT::decode(text, next);
  const auto boundaries = UT::characterBoundaries(text.substr(0, next));
  return std::find(boundaries.begin(), boundaries.end(), prefix.size()) != boundaries.end();
}

// Occurrences are found in the original text in one pass, so "<<<<" leaves "<" rather than
// matching again.
void removeAll(std::string& text, std::string_view what) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, start)) {
    out.append(text, start, at - start);
    start = at + what.size();
  }
  out.append(text, start);
  text = std::move(out);
}

// The whole first line goes, including any tag after the fence. The last line goes only if it
// starts with a fence, so an unclosed fence loses just its opening line, and a lone fence line
// becomes empty.
std::string withoutFence(std::string text) {
  if (!beginsWith(text, fence)) return text;
  auto parts = lines(text);
  parts.erase(parts.begin());
  if (!parts.empty() && beginsWith(trimmedSpacesAndTabs(parts.back()), fence)) parts.pop_back();
  return joined(parts.begin(), parts.end());
}

std::string withoutIntroduction(std::string text) {
  const auto parts = lines(text);
  // A one-line reply is never taken as an introduction.
  if (parts.size() < 2 || UT::characterCount(parts.front(), introductionLimit + 1) > introductionLimit) return text;
  // Trailing spaces and tabs after the colon are ignored.
  if (UT::lastCharacter(trimmedSpacesAndTabs(parts.front())) != ":") return text;
  return joined(parts.begin() + 1, parts.end());
}

std::string withoutQuotes(std::string text) {
  // Needs two characters so that one mark cannot serve as both ends.
  if (UT::characterCount(text, 2) < 2) return text;
  const std::string_view first = UT::firstCharacter(text), last = UT::lastCharacter(text);
  for (const auto& pair : quotePairs) {
    if (first == pair.opening && last == pair.closing) {
      const std::string_view inner = std::string_view(text).substr(first.size(), text.size() - first.size() - last.size());
      return std::string(UT::trimmedWhitespace(inner));
    }
  }
  return text;
}

std::string_view leadingWhitespace(std::string_view text) {
  std::size_t offset = 0, end = 0;
  while (offset < text.size() && UT::isWhitespace(UT::decode(text, offset))) end = offset;
  // Because decode advances `offset`, `end` sits just after the last leading white-space scalar.
  return text.substr(0, end);
}

std::string_view trailingWhitespace(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = UT::lastScalarStart(text.substr(0, end));
    if (!UT::isWhitespace(UT::lastScalar(text.substr(0, end)))) break;
    end = start;
  }
  return text.substr(end);
}

}  // namespace

std::string droppingControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    const char32_t c = UT::decode(text, offset);
    // A carriage return is dropped, so a CR LF ending becomes a lone line feed.
    if (UT::isControl(c) && c != U'\t' && c != U'\n') continue;
    out.append(text.substr(start, offset - start));
  }
  return out;
}

platform::Result<std::string, RewriteError> clean(std::string_view reply, std::string_view original) {
  std::string text = droppingControlCharacters(UT::trimmedWhitespace(reply));
  text = withoutFence(std::move(text));
  text = withoutIntroduction(std::move(text));
  // The delimiters are removed wherever they appear; `Rewriter` refuses passages that contain
  // them, so none belong to the text.
  removeAll(text, "<<<");
  removeAll(text, ">>>");
  // Trimmed again because the earlier removals can leave white space at the ends before the quote
  // test.
  text = withoutQuotes(std::string(UT::trimmedWhitespace(text)));

  if (text.empty()) return platform::Result<std::string, RewriteError>::failure(RewriteError::emptyReply());
  // For a trimmed original of 10 characters the limit is 4 × 10 + 200 = 240, so a 241-character
  // result fails.
  const std::size_t limit = 4 * UT::characterCount(UT::trimmedWhitespace(original)) + 200;
  if (UT::characterCount(text, limit + 1) > limit) {
    return platform::Result<std::string, RewriteError>::failure(RewriteError::replyTooLong());
  }
  // An original of two spaces, a word and a line feed gives two spaces, the cleaned text and a
  // line feed.
  std::string result(leadingWhitespace(original));
  result += text;
  result += trailingWhitespace(original);
  return result;
}

}  // namespace dorvik::RewriteReply
