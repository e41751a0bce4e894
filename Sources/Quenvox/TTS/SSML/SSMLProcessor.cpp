#include "Quenvox/TTS/SSML/SSMLProcessor.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/SSML/SSMLTagParser.hpp"
#include "Quenvox/TTS/SSML/SayAsInterpreter.hpp"
#include "Quenvox/TTS/Shared/SpeechText.hpp"

namespace quenvox::SSMLProcessor {

namespace {

namespace UT = platform::UnicodeText;

// Apostrophes and primes that belong to the word they stand in: "'", U+02BC, U+201B, U+2035
// and U+2032, each a character of its own.
constexpr std::array<std::string_view, 5> phoneticApostropheCharacters{"'", "\u02BC", "\u201B", "\u2035", "\u2032"};

bool isWordCharacter(std::string_view character) {
  if (UT::isAlphabetic(UT::firstScalar(character)) || SpeechText::isNumericCharacter(character)) return true;
  if (std::find(phoneticApostropheCharacters.begin(), phoneticApostropheCharacters.end(), character) !=
      phoneticApostropheCharacters.end())
    return true;
  std::size_t offset = 0;
  while (offset < character.size()) {
    if (UT::isEmoji(UT::decode(character, offset))) return true;
  }
  return false;
}

// Words of a text before each of its character boundaries, counted once for all the
// phoneme elements of the text: a word is counted when a character that is not a word
// character ends it, so a word still running at a boundary is not counted there.
class WordCounts {
 public:
  explicit WordCounts(std::string_view text) : text_(text), boundaries_(UT::characterBoundaries(text)) {
    counts_.reserve(boundaries_.size());
    std::int64_t count = 0;
    bool inWord = false;
    counts_.push_back(0);
    for (std::size_t k = 0; k + 1 < boundaries_.size(); ++k) {
      if (isWordCharacter(text.substr(boundaries_[k], boundaries_[k + 1] - boundaries_[k]))) {
        inWord = true;
      } else if (inWord) {
        ++count;
        inWord = false;
      }
      counts_.push_back(count);
    }
  }

  // The words before the byte offset, as counting the characters of the text cut there gives.
  std::int64_t countWordsBeforeIndex(std::size_t index) const {
    const auto found = std::lower_bound(boundaries_.begin(), boundaries_.end(), index);
    if (found != boundaries_.end() && *found == index) return counts_[static_cast<std::size_t>(found - boundaries_.begin())];
    // Not a boundary of the whole text (a prepended mark before the element): cut and count.
    return WordCounts(text_.substr(0, index)).counts_.back();
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> boundaries_;
  std::vector<std::int64_t> counts_;
};

std::vector<std::string> tokenizePhonemes(std::string_view ph) {
  const std::string_view trimmed = SpeechText::trimmedSpacesAndTabs(ph);
  if (trimmed.find(' ') == std::string_view::npos) return {std::string(trimmed)};
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    const std::size_t end = std::min(trimmed.find(' ', start), trimmed.size());
    if (end > start) tokens.emplace_back(trimmed.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

std::vector<std::string> scalarTokens(std::string_view ph) {
  std::vector<std::string> scalars;
  std::size_t offset = 0;
  while (offset < ph.size()) {
    std::string one;
    UT::appendScalar(one, UT::decode(ph, offset));
    scalars.push_back(std::move(one));
  }
  return scalars;
}

}  // namespace

SSMLProcessingResult process(std::string_view text) {
  SSMLProcessingResult result{std::string(text), {}};
  if (text.find('<') == std::string_view::npos) return result;
  std::string& working = result.text;
  // From the last element to the first, so that the ranges still to come stay valid. The
  // words before a phoneme element are counted in the text as it stands then, which before
  // the element is the input text, any earlier element still written as markup.
  std::optional<WordCounts> wordCounts;
  for (const SSMLParsedTag& tag : SSMLTagParser::parse(text)) {
    const std::size_t length = tag.end - tag.begin;
    if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
      working.replace(tag.begin, length, sub->alias);
    } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
      const auto format = sayAs->format ? std::optional<std::string_view>(*sayAs->format) : std::nullopt;
      working.replace(tag.begin, length, SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, format));
    } else if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
      if (!wordCounts) wordCounts.emplace(text);
      const std::int64_t wordIndex = wordCounts->countWordsBeforeIndex(tag.begin);
      working.replace(tag.begin, length, phoneme->content);
      result.phoneticOverrides.push_back({wordIndex, tokenizePhonemes(phoneme->ph), scalarTokens(phoneme->ph),
                                          phoneme->ph,
                                          std::string(SpeechText::trimmedSpacesAndTabs(phoneme->content))});
    }
  }
  std::stable_sort(result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
                   [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
  return result;
}

}  // namespace quenvox::SSMLProcessor
