// The prefix trie that the tokenizers' longest-match searches walk: the keys met over text cut
// in whole characters and over plain bytes, against a plain search over every length.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quenvox/Shared/PrefixTrie.hpp"

namespace {

using quenvox::PrefixTrie;
using Match = PrefixTrie::Match;

std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t index = 0; index < count; ++index) text += unit;
  return text;
}

TEST(PrefixTrie, LongestMatchOverWholeCharacters) {
  const std::string longKey = repeated("\u4E2D", 2000);
  // Keys: 0 中, 1 中国, 2 中国人, 3 ab, 4 bc, 5 the long key, 6 中中, 7 𠀀中 (a four-byte and a
  // three-byte character), 8 "\xE4" (the first byte of 中 alone), 9 é as e and a combining
  // acute accent, 10 the empty key.
  const std::vector<std::string_view> keys{"\u4E2D", "\u4E2D\u56FD", "\u4E2D\u56FD\u4EBA", "ab", "bc", longKey,
                                           "\u4E2D\u4E2D", "\U00020000\u4E2D", "\xE4", "e\u0301", ""};
  const PrefixTrie trie(keys);

  std::vector<std::string_view> longText(2001, "\u4E2D");
  const struct {
    const char* name;
    std::vector<std::string_view> characters;
    std::size_t start;
    std::size_t maxCharacters;
    std::optional<Match> match;
  } cases[] = {
      {"the longest of three nested keys", {"\u4E2D", "\u56FD", "\u4EBA"}, 0, 10, Match{3, 2}},
      {"a key that is the prefix of a longer one", {"\u4E2D", "\u56FD", "\u4F60"}, 0, 10, Match{2, 1}},
      {"the longer key cut off by the text's end", {"\u4E2D", "\u56FD"}, 0, 10, Match{2, 1}},
      {"the cap stops the walk", {"\u4E2D", "\u56FD", "\u4EBA"}, 0, 2, Match{2, 1}},
      {"overlapping keys, each from its own start", {"a", "b", "c"}, 0, 10, Match{2, 3}},
      {"overlapping keys, the second", {"a", "b", "c"}, 1, 10, Match{2, 4}},
      {"no key starts here", {"a", "b", "c"}, 2, 10, std::nullopt},
      {"the whole long key", {longText.begin(), longText.end() - 1}, 0, 5000, Match{2000, 5}},
      {"the long key inside a longer text", longText, 1, 5000, Match{2000, 5}},
      {"one short of the long key: back to its prefix", {longText.begin(), longText.end() - 2}, 0, 5000, Match{2, 6}},
      {"one short of the long key, from near the end", {longText.begin(), longText.end() - 2}, 1998, 5000, Match{1, 0}},
      {"four- and three-byte characters", {"\U00020000", "\u4E2D"}, 0, 10, Match{2, 7}},
      {"a key must end where a character ends", {"\u4E2D\u0301"}, 0, 10, std::nullopt},
      {"a key may span characters cut apart", {"e", "\u0301"}, 0, 10, Match{2, 9}},
      {"the same key as one character", {"e\u0301"}, 0, 10, Match{1, 9}},
      {"the empty key never matches", {"x"}, 0, 10, std::nullopt},
      {"an empty text", {}, 0, 10, std::nullopt},
      {"a start past the end", {"\u4E2D"}, 1, 10, std::nullopt},
      {"no characters allowed", {"\u4E2D"}, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(trie.longestMatch(c.characters, c.start, c.maxCharacters), c.match) << c.name;
}

TEST(PrefixTrie, ReportsEveryKeyATextBeginsWithShortestFirst) {
  const std::vector<std::string_view> keys{"abc", "a", "abcdef", "abx", "a", ""};
  const PrefixTrie trie(keys);
  using Found = std::vector<std::pair<std::size_t, std::size_t>>;  // byte length, key
  const auto prefixes = [&](const PrefixTrie& searched, std::string_view text) {
    Found found;
    searched.forEachPrefix(text, [&](std::size_t length, std::size_t key) { found.emplace_back(length, key); });
    return found;
  };
  // "a" given twice: the later index. The empty key is never reported.
  EXPECT_EQ(prefixes(trie, "abcdefg"), (Found{{1, 4}, {3, 0}, {6, 2}}));
  EXPECT_EQ(prefixes(trie, "abcde"), (Found{{1, 4}, {3, 0}}));  // ends inside the edge to "abcdef"
  EXPECT_EQ(prefixes(trie, "abd"), (Found{{1, 4}}));
  EXPECT_EQ(prefixes(trie, "b"), Found{});
  EXPECT_EQ(prefixes(trie, ""), Found{});
  EXPECT_EQ(prefixes(PrefixTrie(), "a"), Found{});
}

// Against every length tried in turn, over random keys and texts of a few one-, two- and
// three-byte characters, so that keys share prefixes, nest and end inside characters: in whole
// characters, and in bytes over the text from each character on.
TEST(PrefixTrie, AgreesWithTryingEveryLength) {
  const std::vector<std::string> alphabet{"a", "b", "\u00E9", "\u4E2D", "\u4E2D\u0301", "\xE4"};
  std::mt19937 random(17);
  const auto text = [&](std::size_t length) {
    std::vector<std::string_view> characters;
    for (std::size_t index = 0; index < length; ++index) characters.push_back(alphabet[random() % alphabet.size()]);
    return characters;
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> keys;
    for (int count = 0; count < 30; ++count) {
      std::string key;
      for (const auto character : text(1 + random() % 6)) key += character;
      keys.push_back(key);
    }
    const std::vector<std::string_view> views(keys.begin(), keys.end());
    const PrefixTrie trie(views);
    const auto characters = text(40);
    const std::size_t maxCharacters = 1 + random() % 7;
    for (std::size_t start = 0; start < characters.size(); ++start) {
      std::optional<Match> expected;
      for (std::size_t length = 1; length <= maxCharacters && start + length <= characters.size(); ++length) {
        std::string candidate;
        for (std::size_t index = start; index < start + length; ++index) candidate += characters[index];
        for (std::size_t key = keys.size(); key-- > 0;) {
          if (keys[key] == candidate) {
            expected = Match{length, key};
            break;
          }
        }
      }
      ASSERT_EQ(trie.longestMatch(characters, start, maxCharacters), expected)
          << "round " << round << " start " << start;

      std::string rest;
      for (std::size_t index = start; index < characters.size(); ++index) rest += characters[index];
      std::vector<std::pair<std::size_t, std::size_t>> expectedPrefixes, prefixes;
      for (std::size_t length = 1; length <= rest.size(); ++length) {
        for (std::size_t key = keys.size(); key-- > 0;) {
          if (keys[key] == std::string_view(rest).substr(0, length)) {
            expectedPrefixes.emplace_back(length, key);
            break;
          }
        }
      }
      trie.forEachPrefix(rest, [&](std::size_t length, std::size_t key) { prefixes.emplace_back(length, key); });
      ASSERT_EQ(prefixes, expectedPrefixes) << "round " << round << " start " << start;
    }
  }
}

}  // namespace
