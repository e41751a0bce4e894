/*
 * Decodes the two binary pinyin files into hash maps and indexes the phrase keys in a prefix trie
 * for longest-match lookup. load parses the singles file first, then the phrases file. Each parser
 * walks its bytes with a cursor, reads a record header and lets pinyinReadings read the readings
 * and advance that same position. The constructor takes both maps, measures the longest phrase in
 * characters and builds the trie from views of the keys it now holds.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <algorithm>

#include "Platform/Files/FileContents.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

namespace {

unsigned pinyinByte(std::string_view data, std::size_t offset) { return static_cast<unsigned char>(data[offset]); }

// A text is valid UTF-8 when sanitizing leaves it unchanged; a bad sequence fails the load under
// the truncated error.
bool isValidUTF8(std::string_view text) { return platform::UnicodeText::sanitized(text) == text; }

// `count` readings from `position` on, each a length byte and that many bytes of UTF-8; the
// position ends after the last one. `field` names the record kind in errors.
std::vector<std::string> pinyinReadings(std::string_view data, std::size_t& position, unsigned count,
                                        const std::string& field) {
  std::vector<std::string> readings;
  readings.reserve(count);
  for (unsigned index = 0; index < count; ++index) {
    // A count that promises more readings than the bytes hold fails here instead of reading past
    // the end.
    if (position >= data.size()) throw MandarinPinyinDict::LoadError::truncated(field + " pinyin");
    const std::size_t length = pinyinByte(data, position);
    // One length byte caps a reading at 255 bytes; a length of 0 gives an empty reading.
    if (data.size() < position + 1 + length) throw MandarinPinyinDict::LoadError::truncated(field + " pinyin payload");
    const auto text = data.substr(position + 1, length);
    if (!isValidUTF8(text)) throw MandarinPinyinDict::LoadError::truncated(field + " pinyin utf8");
    readings.emplace_back(text);
    position += 1 + length;
  }
  return readings;
}

}  // namespace

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles)
    : phrases_(std::move(phrases)), singles_(std::move(singles)) {
  // These are views into phrases_, which already holds the moved-in map, not into the argument.
  std::vector<std::string_view> keys;
  keys.reserve(phrases_.size());
  for (const auto& [phrase, readings] : phrases_) {
    // The count starts at 1, so an empty phrase map still reports 1.
    maxPhraseCharCount_ =
        std::max(maxPhraseCharCount_, static_cast<std::int64_t>(platform::UnicodeText::characterCount(phrase)));
    keys.emplace_back(phrase);
  }
  phraseTrie_ = PrefixTrie(keys);
}

// Returns only the length of the trie's longest match and drops anything else the match carries.
std::optional<std::size_t> MandarinPinyinDict::longestPhrase(const std::vector<std::string_view>& characters,
                                                             std::size_t start, std::size_t maxCharacters) const {
  const auto match = phraseTrie_.longestMatch(characters, start, maxCharacters);
  if (!match) return std::nullopt;
  return match->length;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
  auto singles = parseSingles(platform::FileContents::readOrThrow(singlesURL, maxSinglesFileBytes));
  auto phrases = parsePhrases(platform::FileContents::readOrThrow(phrasesURL, maxPhrasesFileBytes));
  return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

// Each record is a 4-byte little-endian scalar, a count byte and that many readings. For example,
// bytes 01 02 03 04 give scalar 0x04030201. A repeated scalar replaces the earlier entry.
MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view data) {
  Singles singles;
  std::size_t cursor = 0;
  while (cursor < data.size()) {
    // Five bytes is a header with no readings yet; any shorter tail is a fault.
    if (data.size() < cursor + 5) throw LoadError::truncated("singles");
    const std::uint32_t scalar = pinyinByte(data, cursor) | pinyinByte(data, cursor + 1) << 8 |
                                 pinyinByte(data, cursor + 2) << 16 | pinyinByte(data, cursor + 3) << 24;
    std::size_t position = cursor + 5;
    singles[scalar] = pinyinReadings(data, position, pinyinByte(data, cursor + 4), "singles");
    cursor = position;
  }
  return singles;
}

// Each record is a 2-byte little-endian length, the phrase bytes, a count byte and the readings; a
// length of 300 is stored as 2C 01 (0x2C + 1 * 256). A repeated phrase replaces the earlier entry.
MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view data) {
  Phrases phrases;
  std::size_t cursor = 0;
  while (cursor < data.size()) {
    // Three bytes is the smallest record: the length pair plus the count byte of an empty phrase.
    if (data.size() < cursor + 3) throw LoadError::truncated("phrases");
    const std::size_t length = pinyinByte(data, cursor) + pinyinByte(data, cursor + 1) * 256;
    const std::size_t end = cursor + 2 + length;
    // The + 1 covers the count byte read at data[end].
    if (data.size() < end + 1) throw LoadError::truncated("phrases payload");
    const auto phrase = data.substr(cursor + 2, length);
    if (!isValidUTF8(phrase)) throw LoadError::truncated("phrases utf8");
    std::size_t position = end + 1;
    phrases[std::string(phrase)] = pinyinReadings(data, position, pinyinByte(data, end), "phrases");
    cursor = position;
  }
  return phrases;
}

}  // namespace quenvox
