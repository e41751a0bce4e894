#include "DorvikCore/TextNormaliser.hpp"

#include <algorithm>
#include <array>

#include "Platform/Text/Regex.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik::TextNormaliser {

namespace UT = platform::UnicodeText;

namespace {

// A noise-tag pattern and the character every one of its matches ends with.
struct TagPattern {
  platform::Regex regex;
  char closing;
};

const std::array<TagPattern, 3>& tagPatterns() {
  static const std::array<TagPattern, 3> patterns{{
      {*platform::Regex::compile(R"(\[[^\]]*\])"), ']'},
      {*platform::Regex::compile(
           R"(\((?i:music|applause|laughter|laughs|inaudible|silence|noise|blank_audio|coughs?)[^)]*\))"),
       ')'},
      {*platform::Regex::compile(R"(\*(?i:music|applause|laughter|inaudible)[^*]*\*)"), '*'},
  }};
  return patterns;
}

// Every match of a tag pattern replaced by one space. No match can end after the last closing
// character, so only the text up to it is searched: an opening bracket that is never closed
// would otherwise be searched to the end of the text once for each such bracket.
std::string withoutTags(const TagPattern& pattern, const std::string& text) {
  const std::size_t last = text.rfind(pattern.closing);
  if (last == std::string::npos) return text;
  const std::string_view head = std::string_view(text).substr(0, last + 1);
  return pattern.regex.replacingAll(head, " ") + text.substr(last + 1);
}

bool startsLineBreak(std::string_view text) { return !text.empty() && UT::isNewline(UT::firstScalar(text)); }

}  // namespace

std::optional<std::string> clean(std::string_view transcript) {
  static const platform::Regex whitespace = *platform::Regex::compile(R"(\s+)");
  std::string text(transcript);
  for (const TagPattern& pattern : tagPatterns()) text = withoutTags(pattern, text);
  text = whitespace.replacingAll(text, " ");
  const std::string_view trimmed = UT::trimmedWhitespace(text);
  std::size_t offset = 0;
  while (offset < trimmed.size())
    if (UT::isAlphanumeric(UT::decode(trimmed, offset))) return std::string(trimmed);
  return std::nullopt;
}

std::string joined(std::string_view text, const std::optional<std::string>& previous) {
  static constexpr std::array<std::string_view, 7> openers{"(", "[", "{", "\"", "'", "\u201C", "\u2018"};
  static constexpr std::array<std::string_view, 9> closers{".", ",", "!", "?", ";", ":", ")", "]", "}"};
  if (!previous || previous->empty() || UT::isWhitespace(UT::firstScalar(*previous)) ||
      std::find(openers.begin(), openers.end(), *previous) != openers.end())
    return std::string(text);
  const std::string_view first = UT::firstCharacter(text);
  if (first.empty() || startsLineBreak(first) || std::find(closers.begin(), closers.end(), first) != closers.end())
    return std::string(text);
  return " " + std::string(text);
}

std::optional<std::string> character(std::int64_t beforeUTF16Offset, std::string_view text) {
  if (beforeUTF16Offset <= 0 || beforeUTF16Offset > UT::utf16Length(text)) return std::nullopt;
  // An offset inside a surrogate pair stands for the start of that scalar.
  std::optional<std::size_t> end = UT::byteOffset(text, beforeUTF16Offset);
  if (!end) end = UT::byteOffset(text, beforeUTF16Offset - 1);
  if (!end || *end == 0) return std::nullopt;
  return std::string(UT::lastCharacter(text.substr(0, *end)));
}

std::optional<std::string> text(std::int64_t beforeUTF16Offset, std::string_view text, std::size_t limit) {
  const std::optional<std::size_t> end = UT::byteOffset(text, beforeUTF16Offset);
  if (!end) return std::nullopt;
  const std::vector<std::size_t> boundaries = UT::characterBoundaries(text);
  const auto at = std::lower_bound(boundaries.begin(), boundaries.end(), *end);
  if (at == boundaries.end() || *at != *end) return std::nullopt;  // inside a character
  const std::size_t index = static_cast<std::size_t>(at - boundaries.begin());
  const std::size_t start = boundaries[index - std::min(index, limit)];
  return std::string(text.substr(start, *end - start));
}

}  // namespace dorvik::TextNormaliser
