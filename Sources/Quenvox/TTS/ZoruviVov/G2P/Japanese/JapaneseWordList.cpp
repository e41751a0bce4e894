/*
 * Builds the set of listed words from strings, from text split into lines, or from a file. read
 * enforces the byte limit and checks that the file is UTF-8, then calls parse. parse splits and
 * trims the lines and hands them to the constructor.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseWordList.hpp"

#include <algorithm>

#include "Platform/Core/DomainError.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

namespace {
namespace Text = platform::UnicodeText;
}  // namespace

JapaneseWordList::JapaneseWordList(const std::vector<std::string>& words) {
  for (const auto& word : words) {
    // Duplicate words collapse into one entry in the set, while longestBytes_ counts the UTF-8
    // bytes of every word.
    longestBytes_ = std::max(longestBytes_, word.size());
    words_.insert(word);
  }
}

JapaneseWordList JapaneseWordList::parse(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t lineStart = 0;
  const auto endLine = [&](std::size_t end) {
    const auto line = text.substr(lineStart, end - lineStart);
    if (!line.empty()) lines.emplace_back(Text::trimmed(line, [](char32_t c) { return c == U' ' || c == U'\t'; }));
  };
  for (std::size_t offset = 0; offset < text.size();) {
    const std::size_t start = offset;
    const char32_t scalar = Text::decode(text, offset);
    if (!Text::isNewline(scalar)) continue;
    endLine(start);
    // A lone CR or a lone LF also ends a line; only the pair is merged into one break.
    if (scalar == U'\r' && offset < text.size() && text[offset] == '\n') ++offset;  // CR LF is one break
    lineStart = offset;
  }
  endLine(text.size());
  return JapaneseWordList(lines);
}

JapaneseWordList JapaneseWordList::read(const std::filesystem::path& url) {
  const std::string bytes = platform::FileContents::readOrThrow(url, maxFileBytes);
  // Sanitizing changes any text that is not valid UTF-8, so a difference marks the file as not
  // UTF-8; parse decodes scalars and needs valid input.
  if (Text::sanitized(bytes) != bytes) {
    throw platform::DomainError(std::string(platform::ErrorDomain::fileSystem),
                                platform::FileSystemErrorCode::inapplicableStringEncoding,
                                "The file " + url.string() + " is not UTF-8 text.", nullptr, url);
  }
  return parse(bytes);
}

}  // namespace quenvox
