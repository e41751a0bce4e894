// The lattice tokenizer over tiny dictionaries written in the binary layout: white space
// bridged without cost, dictionary and unknown candidates (invoke, uncapped groups, lengths,
// a lone character, the DEFAULT fallback), connection costs, the first-added predecessor on
// ties within the lattice and at the end, and texts with no path.

#include <gtest/gtest.h>

#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseTokenizer.hpp"
#include "Support/Kokoro/KokoroFrontEndFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using kokorotests::mecabCharWord;
using kokorotests::MecabWord;
using quenvox::JapaneseMecabDictionary;
using quenvox::JapaneseTokenizer;
using Word = JapaneseTokenizer::Word;

// Categories DEFAULT 0, KANJI 1 (lengths 1 and 2), KATA 2 (grouped, invoked), LONE 3 (neither
// grouped nor sized), ORPHAN 4 (no unknown entry); ■ names category 40, beyond the list.
JapaneseTokenizer tokenizerOver(const testsupport::TemporaryDirectory& folder, const std::vector<MecabWord>& system,
                                const std::vector<std::int16_t>& matrix) {
  const auto path = folder.path();
  testsupport::writeFile(path / "sys.dic", kokorotests::mecabLexicon(system, 2, 2));
  testsupport::writeFile(path / "unk.dic", kokorotests::mecabLexicon({{"DEFAULT", 0, 0, 500, "記号,デフォ,でふぉ"},
                                                                      {"KANJI", 0, 0, 900, "名詞,カンジ,かんじ"},
                                                                      {"KATA", 0, 0, 700, "名詞,カタ,かた"},
                                                                      {"LONE", 0, 0, 300, "記号,*,*"}},
                                                                     2, 2));
  std::map<char32_t, std::uint32_t> map;
  for (const char32_t kanji : {U'日', U'本', U'語'}) map[kanji] = mecabCharWord(1u << 1, 1, 2, false, false);
  for (const char32_t kana : {U'ア', U'イ', U'ウ'}) map[kana] = mecabCharWord(1u << 2, 2, 0, true, true);
  map[U'★'] = mecabCharWord(1u << 3, 3, 0, false, false);
  map[U'◆'] = mecabCharWord(1u << 4, 4, 0, false, false);
  map[U'■'] = mecabCharWord(0, 40, 0, false, false);
  testsupport::writeFile(path / "char.bin", kokorotests::mecabCharBin({"DEFAULT", "KANJI", "KATA", "LONE", "ORPHAN"}, map));
  testsupport::writeFile(path / "matrix.bin", kokorotests::mecabMatrix(2, 2, matrix));
  return JapaneseTokenizer(std::make_shared<const JapaneseMecabDictionary>(path));
}

std::vector<std::string> surfaces(const std::vector<Word>& words) {
  std::vector<std::string> out;
  for (const auto& word : words) out.push_back(word.surface);
  return out;
}

using Surfaces = std::vector<std::string>;

const std::vector<MecabWord> tiedWords{{"日", 0, 0, 50, "名詞,ヒ,ひ"},
                                       {"本", 0, 0, 60, "名詞,ホン,ほん"},
                                       {"日本", 0, 0, 110, "名詞,ニホン,にほん"},
                                       {"アイ", 0, 0, 100, "名詞,アイ,あい"}};

TEST(JapaneseTokenizerTest, KnownWordsCarryTheirReadingsAndTheCategoryOfTheirFirstCharacter) {
  testsupport::TemporaryDirectory folder;
  const auto tokenizer = tokenizerOver(folder, tiedWords, {0, 0, 0, 0});
  EXPECT_EQ(tokenizer.tokenize("日本アイ"),
            (std::vector<Word>{{"日本", "ニホン", "にほん", 1, false}, {"アイ", "アイ", "あい", 2, false}}));
}

TEST(JapaneseTokenizerTest, EqualTotalsKeepTheFirstAddedPredecessorInTheLatticeAndAtTheEnd) {
  testsupport::TemporaryDirectory folder;
  auto words = tiedWords;
  words.push_back({"語", 0, 0, 10, "名詞,ゴ,ご"});
  const auto tokenizer = tokenizerOver(folder, words, {0, 0, 0, 0});
  // 日本 and 日+本 both cost 110; 日本 ends at its offset first.
  EXPECT_EQ(surfaces(tokenizer.tokenize("日本")), (Surfaces{"日本"}));
  EXPECT_EQ(surfaces(tokenizer.tokenize("日本語")), (Surfaces{"日本", "語"}));

  // Unknown kanji of one and two characters: 語語+語 and 語+語語 tie; the node that reaches
  // the end first (made at the second character) wins.
  testsupport::TemporaryDirectory bare;
  const auto unknownOnly = tokenizerOver(bare, {{"x", 0, 0, 0, "x,x,x"}}, {0, 0, 0, 0});
  EXPECT_EQ(surfaces(unknownOnly.tokenize("語語語")), (Surfaces{"語", "語語"}));
}

TEST(JapaneseTokenizerTest, WhiteSpaceJoinsTheWordsBesideItAsIfTheyTouched) {
  testsupport::TemporaryDirectory folder;
  // 日 leaves context 1. Directly after it 本 of left context 0 is cheaper (110 against
  // 50 + 40 + 100); after a sentence start the other 本 would win (90).
  const auto tokenizer = tokenizerOver(folder,
                                       {{"日", 0, 1, 50, "名詞,ヒ,ひ"},
                                        {"本", 0, 0, 60, "名詞,ホン,ほん"},
                                        {"本", 1, 0, 40, "名詞,モト,もと"}},
                                       {0, 0, 0, 100});
  const auto touching = tokenizer.tokenize("日本");
  ASSERT_EQ(touching.size(), 2u);
  EXPECT_EQ(touching[1].pron, "ホン");
  EXPECT_EQ(tokenizer.tokenize("日 \u3000本"), touching);
  EXPECT_EQ(tokenizer.tokenize(" 日本\n"), touching);
  EXPECT_TRUE(tokenizer.tokenize("").empty());
  EXPECT_TRUE(tokenizer.tokenize("  \u3000\t").empty());
}

TEST(JapaneseTokenizerTest, UnknownWordsComeByCategoryWithoutReadings) {
  testsupport::TemporaryDirectory folder;
  const auto tokenizer = tokenizerOver(folder, tiedWords, {0, 0, 0, 0});
  // Invoked: the dictionary's アイ still competes with the whole katakana run, which is not
  // capped in length; the unknown lexicon's readings are not used.
  const std::string run = "アイウアイウアイウアイウアイウアイウアイウアイウアイウアイウ";
  EXPECT_EQ(tokenizer.tokenize(run), (std::vector<Word>{{run, "", "", 2, true}}));
  EXPECT_EQ(tokenizer.tokenize("アイ"), (std::vector<Word>{{"アイ", "アイ", "あい", 2, false}}));
  // Neither grouped nor sized: one character at a time.
  EXPECT_EQ(tokenizer.tokenize("★★"), (std::vector<Word>{{"★", "", "", 3, true}, {"★", "", "", 3, true}}));
  // A category number beyond the list reads the entries of DEFAULT.
  EXPECT_EQ(tokenizer.tokenize("■"), (std::vector<Word>{{"■", "", "", 40, true}}));
  // A character whose map word is 0 is of category DEFAULT: one character by default.
  EXPECT_EQ(surfaces(tokenizer.tokenize("xy")), (Surfaces{"x", "y"}));
}

TEST(JapaneseTokenizerTest, ACategoryWithoutUnknownEntriesLeavesNoPath) {
  testsupport::TemporaryDirectory folder;
  const auto tokenizer = tokenizerOver(folder, tiedWords, {0, 0, 0, 0});
  EXPECT_TRUE(tokenizer.tokenize("◆").empty());
  EXPECT_TRUE(tokenizer.tokenize("日◆本").empty());
  EXPECT_TRUE(tokenizer.tokenize("\xff\xfe").size() == 2);  // repaired bytes read as DEFAULT
}

}  // namespace
