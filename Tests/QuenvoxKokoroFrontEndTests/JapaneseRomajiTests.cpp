// Romanising one Japanese word: the kana table, small kana, the long-vowel mark, the glottal
// stop, the moraic n before each class of sound, the iteration marks, symbol words and words
// dropped by their category.

#include <gtest/gtest.h>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseCutlet.hpp"

namespace {

namespace Cutlet = quenvox::JapaneseCutlet;
using Cutlet::Word;

std::string read(const std::string& hira) { return Cutlet::romajiWord(Word{"語", hira, Cutlet::readingCategory}); }

TEST(JapaneseRomajiTest, TheKanaTableHoldsEveryKanaAndPunctuationOnce) {
  const auto& table = Cutlet::kanaTable();
  EXPECT_EQ(table.size(), 189u);
  const std::vector<std::pair<std::string_view, std::string_view>> samples{
      {"が", "ɡa"}, {"ふ", "ɸɯ"}, {"ヷ", "va"}, {"くぁ", "kᵝa"}, {"ゔょ", "bʲo"}, {"・", " "},
      {"「", "“"}, {"』", "”"}, {"〜", "—"}, {"\u3099", ""}, {"（", "("}, {"】", "]"}};
  for (const auto& [key, value] : samples) {
    ASSERT_TRUE(table.contains(key)) << key;
    EXPECT_EQ(table.at(key), value) << key;
  }
  // Only the symbols of the documented inventory are emitted.
  const std::u32string allowed = U"abdehijkmnopstvzçŋɕɡɨɯɲɴɸɾʔʣʥʦʨʲᵝːβ .,?!:;()[]“”—";
  for (const auto& [key, value] : table) {
    std::size_t offset = 0;
    while (offset < value.size()) {
      const char32_t scalar = platform::UnicodeText::decode(value, offset);
      EXPECT_NE(allowed.find(scalar), std::u32string::npos) << key;
    }
  }
}

TEST(JapaneseRomajiTest, ReadingsFollowTheContextRules) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"きゃく", "kʲakɯ"},     // き is silent, ゃ speaks the pair
      {"きって", "kʲiʔte"},
      {"あっ", "aʔ"},
      {"さんぽ", "sampo"},
      {"かんじ", "kaɲʥi"},
      {"ほん", "hoɴ"},
      {"あんない", "annai"},
      {"せんえん", "seɴeɴ"},
      {"りんご", "ɾʲiŋɡo"},
      {"みんな", "mʲinna"},
      {"とーきょー", "toːkʲoː"},
      {"ーあ", "ːa"},
      {"てぇ", "te"},          // no table pair: the consonant of て, the vowel of ぇ
      {"ゃ", ""},
      {"ゃあ", "a"},
      {"ゎ", "βa"},
      {"すゝ", "sɨsɨ"},
      {"はゞ", "haba"},
      {"すヾ", "sɨzɨ"},
      {"ゞあ", "a"},
      {"あゞ", "a"},           // あ has no voiced form
      {"ひと々", "çito"},
      {"〃", ""},
      {"ちぇんじ", "ʨeɲʥi"},
      {"ゔぁ", "va"},
  };
  for (const auto& [hira, ipa] : cases) EXPECT_EQ(read(hira), ipa) << hira;
}

TEST(JapaneseRomajiTest, TheCategoryDecidesHowAWordIsRead) {
  struct Case {
    Word word;
    std::string ipa;
  };
  const std::vector<Case> cases{
      {{"Hello42", "ほげ", 2}, "Hello42"},           // plain ASCII stands as written, any category
      {{"a\r\nb", "", 0}, "a\r\nb"},
      {{"", "", 9}, ""},
      {{"「」", "", 3}, "“”"},                       // symbols one by one
      {{"★。", "", 3}, "★."},                        // an unknown symbol is kept
      {{"漢", "かん", 2}, ""},                       // neither symbol nor reading: dropped
      {{"漢", "かん", 6}, "kaɴ"},
  };
  for (const auto& [word, ipa] : cases) EXPECT_EQ(Cutlet::romajiWord(word), ipa) << word.surface;
}

TEST(JapaneseRomajiTest, KatakanaMovesToHiraganaButTheMarksWithoutHiraganaStay) {
  EXPECT_EQ(Cutlet::katakanaToHiragana("ヴァー"), "ゔぁー");
  EXPECT_EQ(Cutlet::katakanaToHiragana("ヷヽヾｱ漢"), "ヷヽヾｱ漢");
  EXPECT_EQ(Cutlet::katakanaToHiragana("ァヶ"), "ぁゖ");
  EXPECT_EQ(Cutlet::addDakuten("ほ"), "ぼ");
  EXPECT_EQ(Cutlet::addDakuten("あ"), "");
}

}  // namespace
