// The Japanese front end over a small dictionary laid out like the standard one: half-width
// folding, normalisation (wave dashes before digits, small katakana, NFKC, digits read), word
// readings, merging by the word list, quote and punctuation spacing, the glottal stop joining
// its neighbour, the errors of construction and of empty results.

#include <gtest/gtest.h>

#include "Platform/Core/DomainError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseCutlet.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Kokoro/KokoroFrontEndFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace Cutlet = quenvox::JapaneseCutlet;
using quenvox::JapaneseG2P;
using quenvox::JapaneseWordList;
using quenvox::ZoruviVovError;

const std::vector<kokorotests::MecabWord> vocabulary{
    {"日本", 0, 0, 100, "名詞,ニッポン,にっぽん"}, {"東京", 0, 0, 100, "名詞,トーキョー,とうきょう"},
    {"は", 0, 0, 100, "助詞,ワ,は"},               {"です", 0, 0, 100, "助動詞,デス,です"},
    {"客", 0, 0, 100, "名詞,キャク,きゃく"},       {"新", 0, 0, 100, "名詞,シン,しん"},
    {"橋", 0, 0, 100, "名詞,バシ,ばし"},           {"あっ", 0, 0, 100, "感動詞,アッ,あっ"},
    {"本", 0, 0, 100, "名詞,*,ほん"},              {"「", 0, 0, 100, "記号,*,*"},
    {"」", 0, 0, 100, "記号,*,*"},                 {"。", 0, 0, 100, "記号,*,*"},
    {"、", 0, 0, 100, "記号,*,*"},                 {"？", 0, 0, 100, "記号,*,*"},
};

class JapaneseG2PTest : public ::testing::Test {
 protected:
  JapaneseG2P make(const std::string& wordList = "新橋\n") {
    kokorotests::writeJapaneseFrontEnd(folder.path(), vocabulary, wordList);
    return JapaneseG2P(folder.path());
  }
  testsupport::TemporaryDirectory folder;
};

TEST(JapaneseCutletTest, HalfWidthRunsFoldWholeAndOnlyThem) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ｶﾞｷﾞ", "ガギ"},              // each sound mark joins its kana
      {"ﾃｽﾄ。ｱ", "テスト。ア"},
      {"ｱＡ１", "アＡ１"},           // full-width letters and digits are left to normalize
      {"～5", "〜5"},
      {"～１", "〜１"},
      {"～a", "～a"},
      {"～", "～"},
      {"", ""},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(Cutlet::foldingHalfWidthForms(text), folded) << text;
}

TEST(JapaneseCutletTest, NormalisingReadsDigitsAndWaveDashesBeforeThem) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"3〜5", " さんから ご"},
      {"２～３", " にから さん"},      // full-width digits count before NFKC makes them ASCII
      {"〜あ", "〜あ"},
      {"3.14", " さん. じゅうよん"},
      {"1,000円", " いち, ゼロ円"},    // the comma is not part of a number here
      {"\u31F7ア", "フア"},
      {"ＡＢ", "AB"},
      {"第12回", "第 じゅうに回"},
  };
  for (const auto& [text, normalized] : cases) EXPECT_EQ(Cutlet::normalize(text), normalized) << text;
  EXPECT_TRUE(Cutlet::isDecimalDigit("٣"));
  EXPECT_FALSE(Cutlet::isDecimalDigit("½"));
  EXPECT_FALSE(Cutlet::isDecimalDigit("12"));
  EXPECT_EQ(Cutlet::katakanaPhoneticExtensions().size(), 16u);
}

TEST_F(JapaneseG2PTest, SentencesReadWithTheirPronunciationsAndPunctuation) {
  const auto g2p = make();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"日本は東京です。", "ɲiʔpoɴ βa toːkʲoː desɨ."},   // は read ワ from its pronunciation
      {"本", "hoɴ"},                                     // no pronunciation: the kana reading
      {"客？", "kʲakɯ?"},
      {"「日本」。", "“ɲiʔpoɴ”."},                       // no space inside quotes, ” then the point
      {"東京「日本」です", "toːkʲoː “ɲiʔpoɴ” desɨ"},
      {"日本（東京）", "ɲiʔpoɴ «toːkʲoː»"},
      {"日本、東京", "ɲiʔpoɴ, toːkʲoː"},
      {"  東京 \n", "toːkʲoː"},
      {"ｶﾞｷﾞ", "ɡaɡʲi"},                                 // unknown katakana is read
      {"2024", "ɲiseɲɲiʥɨɯjoɴ"},
      {"3〜5", "saŋkaɾa ɡo"},
      {"OK日本", "OK ɲiʔpoɴ"},
      {"漢日本", "ɲiʔpoɴ"},                              // an unknown kanji is dropped
  };
  for (const auto& [text, ipa] : cases) EXPECT_EQ(g2p.phonemize(text), ipa) << text;
}

TEST_F(JapaneseG2PTest, ListedJoinsReadAsOneWordAcrossTheJoin) {
  // しん + ばし: the ん takes the b of the next part instead of becoming ɴ.
  EXPECT_EQ(make("新橋\n").phonemize("新橋"), "ɕimbaɕi");
  EXPECT_EQ(make("東京\n").phonemize("新橋"), "ɕiɴ baɕi");
  // The longest listed prefix of the run wins; words after it go on alone.
  EXPECT_EQ(make("新\n新橋\n").phonemize("新橋日本"), "ɕimbaɕi ɲiʔpoɴ");
}

TEST_F(JapaneseG2PTest, AGlottalStopJoinsItsNeighbourUnlessPunctuationOrAQuoteStandsThere) {
  const auto g2p = make();
  EXPECT_EQ(g2p.phonemize("あっ日本"), "aʔɲiʔpoɴ");
  EXPECT_EQ(g2p.phonemize("日本ッテ"), "ɲiʔpoɴʔte");
  EXPECT_EQ(g2p.phonemize("日本。ッテ"), "ɲiʔpoɴ. ʔte");
  EXPECT_EQ(g2p.phonemize("あっ「日本」"), "aʔ “ɲiʔpoɴ”");
}

TEST_F(JapaneseG2PTest, NoOutputHasALeadingTrailingOrDoubleSpace) {
  const auto g2p = make();
  for (const std::string text : {"・日本・・東京・", "「」日本「」", "日本 　 東京", "、日本。", "（日本）。", "日本・"}) {
    const auto ipa = g2p.phonemize(text);
    EXPECT_FALSE(ipa.empty()) << text;
    EXPECT_NE(ipa.front(), ' ') << text;
    EXPECT_NE(ipa.back(), ' ') << text;
    EXPECT_EQ(ipa.find("  "), std::string::npos) << text;
  }
}

TEST_F(JapaneseG2PTest, EmptyTextAndTextWithoutReadableWordsFail) {
  const auto g2p = make();
  const auto failure = [&](const std::string& text) {
    const auto error = testsupport::expectError<ZoruviVovError>([&] { g2p.phonemize(text); });
    if (!error) return std::string("(no error)");
    EXPECT_EQ(error->kind(), ZoruviVovError::Kind::inputProcessingFailed);
    return error->text();
  };
  EXPECT_EQ(failure(""), "Japanese G2P received empty text.");
  EXPECT_EQ(failure(" \u3000\n\t"), "Japanese G2P received empty text.");
  EXPECT_EQ(failure(" 漢 "), "Japanese G2P produced no phonemes for ' 漢 '.");
  EXPECT_EQ(failure("・"), "Japanese G2P produced no phonemes for '・'.");
}

TEST_F(JapaneseG2PTest, ConstructionFailsOnAMissingOrUnreadableWordListOrDictionary) {
  kokorotests::writeJapaneseFrontEnd(folder.path(), vocabulary, "日本\n");
  std::filesystem::remove(folder.path() / "ja_words.txt");
  EXPECT_THROW(JapaneseG2P{folder.path()}, platform::FileError);

  testsupport::writeFile(folder.path() / "ja_words.txt", "日本\n\xff\xfe\n");
  const auto encoding = testsupport::expectError<platform::DomainError>([&] { JapaneseG2P{folder.path()}; });
  ASSERT_TRUE(encoding);
  EXPECT_EQ(encoding->code(), platform::FileSystemErrorCode::inapplicableStringEncoding);

  testsupport::writeFile(folder.path() / "ja_words.txt", "日本\n");
  testsupport::writeFile(folder.path() / "matrix.bin", "xx");
  EXPECT_THROW(JapaneseG2P{folder.path()}, ZoruviVovError);
}

TEST(JapaneseWordListTest, LinesSplitAtEveryBreakAndLoseTheirSpacesAndTabs) {
  const auto list = JapaneseWordList::parse("新橋\r\n\r\n \t東京\t \n大阪\u2028名古屋\r札幌\u0085\n神戸");
  for (const char* word : {"新橋", "東京", "大阪", "名古屋", "札幌", "神戸"}) EXPECT_TRUE(list.contains(word)) << word;
  EXPECT_FALSE(list.contains(""));
  EXPECT_FALSE(list.contains("東京\t"));
  EXPECT_EQ(list.size(), 6u);
  EXPECT_EQ(list.longestBytes(), std::string("名古屋").size());
}

}  // namespace

namespace {

TEST(JapaneseG2PCompiledTest, ReadsASentenceOverADictionaryTheStandardCompilerWrote) {
  testsupport::TemporaryDirectory folder;
  const auto output = kokorotests::compileMecabDictionary(
      folder.path(),
      {.words = "日本,1,1,100,名詞,ニッポン,にっぽん\n東京,1,1,100,名詞,トーキョー,とうきょう\n"
                "は,2,2,50,助詞,ワ,は\nです,2,2,50,助動詞,デス,です\n。,0,0,10,記号,*,*\n",
       .charDef = "DEFAULT 0 1 0\nSPACE 0 1 0\nKANJI 0 0 2\nSYMBOL 1 1 0\nNUMERIC 1 1 0\nALPHA 1 1 0\n"
                  "HIRAGANA 0 1 2\nKATAKANA 1 1 2\n"
                  "0x0020 SPACE\n0x3000 SPACE\n0x3001..0x303F SYMBOL\n0x3041..0x309F HIRAGANA\n"
                  "0x30A1..0x30FF KATAKANA\n0x4E00..0x9FFF KANJI\n",
       .unkDef = "DEFAULT,0,0,20000,記号,*,*\nSPACE,0,0,0,空白,*,*\nKANJI,1,1,30000,名詞,*,*\n"
                 "SYMBOL,0,0,20000,記号,*,*\nNUMERIC,1,1,20000,名詞,*,*\nALPHA,1,1,20000,名詞,*,*\n"
                 "HIRAGANA,2,2,30000,名詞,*,*\nKATAKANA,1,1,30000,名詞,*,*\n",
       // A particle is cheaper after a noun, a noun after a particle.
       .matrixDef = "3 3\n0 0 0\n0 1 0\n0 2 0\n1 0 0\n1 1 500\n1 2 -100\n2 0 0\n2 1 -100\n2 2 500\n"});
  testsupport::writeFile(output / "ja_words.txt", "東京です\n");

  const JapaneseG2P g2p(output);
  EXPECT_EQ(g2p.phonemize("日本は東京です。"), "ɲiʔpoɴ βa toːkʲoːdesɨ.");
  // Digits are read as a number, whatever counter follows.
  EXPECT_EQ(g2p.phonemize("ｶﾀｶﾅは２つ"), "katakana βa ɲiʦɨ");
}

}  // namespace
