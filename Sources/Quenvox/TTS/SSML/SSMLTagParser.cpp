/*
 * Finds phoneme, sub and say-as elements with one regular expression per element kind. Each
 * element's attributes are then read from the captured attribute text with one pattern per
 * attribute. All patterns are compiled once and shared through patterns(). parse calls
 * enumerateMatches once per kind, each time with a maker that turns the attributes and content
 * into a tag or drops the match. It then orders all tags by start offset, last first, so a caller
 * can replace them from back to front without moving offsets it has yet to use.
 */
#include "Quenvox/TTS/SSML/SSMLTagParser.hpp"

#include <algorithm>
#include <functional>

#include "Quenvox/TTS/Shared/SpeechText.hpp"

namespace quenvox::SSMLTagParser {

namespace {

using SpeechText::fixedPattern;

struct ElementPatterns {
  // \s+ needs whitespace right after the name, so "<phonemes x>" is not a phoneme element. Group 1
  // is the attribute text, at least one character. Group 2 is the content, which may be empty but
  // never holds "<", so an element with markup inside it is not matched.
  platform::Regex phoneme = fixedPattern(R"(<phoneme\s+([^>]+)>([^<]*)</phoneme>)", true);
  platform::Regex sub = fixedPattern(R"(<sub\s+([^>]+)>([^<]*)</sub>)", true);
  platform::Regex sayAs = fixedPattern(R"(<say-as\s+([^>]+)>([^<]*)</say-as>)", true);
  // One per attribute; the quotes around a value need not be of the same kind.
  platform::Regex ph = fixedPattern(R"(\bph\s*=\s*["']([^"']*)["'])", true);
  platform::Regex alphabet = fixedPattern(R"(\balphabet\s*=\s*["']([^"']*)["'])", true);
  platform::Regex alias = fixedPattern(R"(\balias\s*=\s*["']([^"']*)["'])", true);
  platform::Regex interpretAs = fixedPattern(R"(\binterpret-as\s*=\s*["']([^"']*)["'])", true);
  platform::Regex format = fixedPattern(R"(\bformat\s*=\s*["']([^"']*)["'])", true);
};

const ElementPatterns& patterns() {
  // A function-local static is built once, on the first call, and the language makes that first
  // construction safe when several threads call at once.
  static const ElementPatterns compiled;
  return compiled;
}

// The value of the first match of an attribute pattern.
std::optional<std::string> attribute(const platform::Regex& pattern, std::string_view attributes) {
  // Only the first match counts, so an attribute written twice gives its first value.
  const auto matches = pattern.findAllCaptures(attributes);
  if (matches.empty()) return std::nullopt;
  const auto& value = matches.front()[1];
  return std::string(attributes.substr(value.begin, value.end - value.begin));
}

using TagMaker = std::function<std::optional<SSMLParsedTag::TagType>(std::string_view attributes, std::string content)>;

void enumerateMatches(const platform::Regex& pattern, std::string_view text, const TagMaker& createTagType,
                      std::vector<SSMLParsedTag>& tags) {
  for (const platform::Regex::Captures& match : pattern.findAllCaptures(text)) {
    const auto piece = [&](const platform::Regex::Capture& c) { return text.substr(c.begin, c.end - c.begin); };
    // A maker that returns nothing drops the match, and its text stays as markup. match[0] spans
    // the whole element and supplies the tag's begin and end.
    if (auto type = createTagType(piece(match[1]), std::string(piece(match[2])))) {
      tags.push_back({std::move(*type), match[0].begin, match[0].end});
    }
  }
}

}  // namespace

std::vector<SSMLParsedTag> parse(std::string_view text) {
  const ElementPatterns& p = patterns();
  std::vector<SSMLParsedTag> tags;
  enumerateMatches(p.phoneme, text,
                   [&](std::string_view attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
                     auto ph = attribute(p.ph, attributes);
                     if (!ph) return std::nullopt;
                     // An element without an alphabet attribute gets "ipa".
                     return SSMLParsedTag::Phoneme{attribute(p.alphabet, attributes).value_or("ipa"), std::move(*ph),
                                                   std::move(content)};
                   },
                   tags);
  enumerateMatches(p.sub, text,
                   [&](std::string_view attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
                     auto alias = attribute(p.alias, attributes);
                     if (!alias) return std::nullopt;
                     return SSMLParsedTag::Sub{std::move(*alias), std::move(content)};
                   },
                   tags);
  enumerateMatches(p.sayAs, text,
                   [&](std::string_view attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
                     auto interpretAs = attribute(p.interpretAs, attributes);
                     if (!interpretAs) return std::nullopt;
                     // format stays empty when the attribute is absent, and the date reading then
                     // uses its own default.
                     return SSMLParsedTag::SayAs{std::move(*interpretAs), attribute(p.format, attributes),
                                                 std::move(content)};
                   },
                   tags);
  // The elements are sorted by descending begin. Each kind starts with its own name, so two tags
  // never share a begin; the sort is stable in any case.
  std::stable_sort(tags.begin(), tags.end(),
                   [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.begin > b.begin; });
  return tags;
}

}  // namespace quenvox::SSMLTagParser
