// The Mandarin front end's two longest-match searches, the custom lexicon's words and the
// pinyin dictionary's phrases, over one table of words that nest, overlap and run very long,
// and the whole front end over text that almost spells a very long word.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Support/LongKeyFixtures.hpp"

namespace {

using quenvox::MandarinCustomLexicon;
using quenvox::MandarinG2P;
using quenvox::MandarinPinyinDict;
using testsupport::repeatedHanzi;

TEST(MandarinLongestMatchTest, LexiconWordsAndPhrasesMatchTheLongestWholeWord) {
  // 中国, 中国人, 你好, 好人, 中中, 2,000 times 中, 𠀀中 (a four-byte character first) and 中
  // with a combining acute accent (one character).
  const std::vector<std::string> words{"\u4E2D\u56FD", "\u4E2D\u56FD\u4EBA", "\u4F60\u597D",        "\u597D\u4EBA",
                                       "\u4E2D\u4E2D", repeatedHanzi(2000),  "\U00020000\u4E2D", "\u4E2D\u0301"};
  MandarinCustomLexicon::Entries entries;
  MandarinPinyinDict::Phrases phrases;
  for (std::size_t index = 0; index < words.size(); ++index) {
    // Word i reads as i + 1 syllables, so that the tokens show which word was found.
    entries[words[index]].assign(index + 1, quenvox::MandarinPinyinNormalizer::Syllable{"zhong", 1, false});
    phrases[words[index]].assign(index + 1, "zh\u014Dng");
  }
  const MandarinCustomLexicon lexicon(entries);
  const MandarinPinyinDict dictionary(phrases, {});

  const struct {
    const char* name;
    std::string text;
    std::size_t start;
    std::optional<std::size_t> length;
  } cases[] = {
      {"the longest of two nested words", "\u4E2D\u56FD\u4EBA\u4EEC", 0, 3},
      {"a word that begins a longer one", "\u4E2D\u56FD\u4F60", 0, 2},
      {"overlapping words, the first", "\u4F60\u597D\u4EBA", 0, 2},
      {"overlapping words, the second", "\u4F60\u597D\u4EBA", 1, 2},
      {"the long word whole", repeatedHanzi(2000), 0, 2000},
      {"the long word inside a longer text", repeatedHanzi(2002), 1, 2000},
      {"one short of the long word: back to the word it begins with", repeatedHanzi(1999), 0, 2},
      {"no word starts here", repeatedHanzi(1999), 1998, std::nullopt},
      {"four- and three-byte characters", "\U00020000\u4E2D", 0, 2},
      {"a word of one character with a combining mark", "\u4E2D\u0301\u56FD", 0, 1},
      {"a word ends where a character ends", "\u4E2D\u56FD\u0301", 0, std::nullopt},
      {"past the end", "\u4E2D\u56FD", 2, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto characters = platform::UnicodeText::characters(c.text);
    const auto word = lexicon.longestMatch(characters, c.start);
    const auto phrase =
        dictionary.longestPhrase(characters, c.start, static_cast<std::size_t>(dictionary.maxPhraseCharCount()));
    ASSERT_EQ(word.has_value(), c.length.has_value()) << c.name;
    EXPECT_EQ(phrase, c.length) << c.name;
    if (!word) continue;
    EXPECT_EQ(word->length, *c.length) << c.name;
    std::string spelled;
    for (std::size_t index = c.start; index < c.start + word->length; ++index) spelled += characters[index];
    EXPECT_EQ(word->tokens, lexicon.entries().at(spelled)) << c.name;
  }
}

// Text one 中 short of the long word reads as if the word were not there; the word itself
// reads as its one syllable.
TEST(MandarinLongestMatchTest, TheFrontEndReadsALongWordOnlyWhereTheTextSpellsIt) {
  constexpr std::size_t hanzi = 200;
  const MandarinPinyinDict::Singles singles{{0x4E2D, {"zh\u014Dng"}}};
  const auto dictionary = [&](const std::string& phrasesFile) {
    return std::make_shared<const MandarinPinyinDict>(MandarinPinyinDict::parsePhrases(phrasesFile), singles);
  };
  const MandarinG2P ordinary(dictionary(testsupport::ordinaryMandarinPhrases()),
                             MandarinCustomLexicon::parse(testsupport::ordinaryMandarinLexicon()));
  const MandarinG2P longWord(dictionary(testsupport::ordinaryMandarinPhrases()),
                             MandarinCustomLexicon::parse(testsupport::longWordMandarinLexicon(hanzi)));
  const MandarinG2P longPhrase(dictionary(testsupport::longPhraseMandarinPhrases(hanzi)),
                               MandarinCustomLexicon::parse(testsupport::ordinaryMandarinLexicon()));
  const std::string oneShort = repeatedHanzi(hanzi - 1);
  const std::string zhong = ordinary.phonemize(repeatedHanzi(1));
  for (const auto* g2p : {&longWord, &longPhrase}) {
    EXPECT_EQ(g2p->phonemize(oneShort), ordinary.phonemize(oneShort));
    EXPECT_EQ(g2p->phonemize(repeatedHanzi(hanzi)), zhong);
    EXPECT_EQ(g2p->phonemize(repeatedHanzi(hanzi + 1)), zhong + zhong);
  }
}

}  // namespace
