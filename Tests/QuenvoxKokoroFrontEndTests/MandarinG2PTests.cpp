// The Mandarin pipeline over a small dictionary: normalisation, segmentation and its priorities,
// pass-through text, polyphones resolved by the g2pW double (spelt, r-coloured and sandhied
// like dictionary readings), g2pW failures, and the two input faults.

#include <gtest/gtest.h>

#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Kokoro/MandarinFixtures.hpp"

namespace {

using namespace quenvox;
using kokorotests::G2pwDouble;

const std::string ni = "\u310B\u3127";        // ㄋㄧ
const std::string hao = "\u310F\u3120";       // ㄏㄠ
const std::string hen = "\u310F\u3123";       // ㄏㄣ
const std::string xing = "\u3112\u5E94";      // ㄒ应
const std::string zhong = "\u3113\u4E2D";     // ㄓ中
const std::string guo = "\u310D\u6211";       // ㄍ我
const std::string ren = "\u3116\u3123";       // ㄖㄣ
const std::string yin = "\u9634";             // 阴
const std::string hang = "\u310F\u3124";      // ㄏㄤ

MandarinG2P dictionaryOnly() { return MandarinG2P(kokorotests::mandarinDictionaryData().dictionary(), nullptr, nullptr); }

std::string inputFault(const MandarinG2P& g2p, std::string_view text) {
  const auto error = testsupport::expectError<ZoruviVovError>([&] { g2p.phonemize(text); });
  if (!error) return "(no error)";
  EXPECT_EQ(error->kind(), ZoruviVovError::Kind::inputProcessingFailed);
  return error->text();
}

TEST(MandarinG2PTest, TextBecomesSyllableSymbolsWithPunctuationAndPassThroughText) {
  const auto g2p = dictionaryOnly();
  const std::vector<std::pair<std::string, std::string>> cases{
      // nǐ hǎo: the first third tone becomes a second tone.
      {"\u4F60\u597D\uFF0C", ni + "2" + hao + "3,"},
      // Full-width punctuation to ASCII, corner brackets to curly quotes, white space folded.
      {"\u4F60\uFF01\u597D\uFF1F\u3001\u3002\uFF1B\uFF1A\uFF08\u5F88\uFF09\uFF0F\u300C\u4F60\u300D\u300E\u597D\u300F",
       ni + "3!" + hao + "3?,.;:(" + hen + "3)/\u201C" + ni + "3\u201D\u201C" + hao + "3\u201D"},
      {"  a \t\n b  ", "a b"},
      // Latin letters pass between the syllables; a space ends the sandhi stretch.
      {"\u4F60ab \u597D", ni + "3ab " + hao + "3"},
      // A kana has no reading: its own literal, which also ends the stretch.
      {"\u4F60\u306E\u597D", ni + "3\u306E" + hao + "3"},
      // The longer phrase wins; a polyphone inside a phrase takes the phrase's reading.
      {"\u4E2D\u56FD\u4EBA", zhong + "1" + guo + "2" + ren + "2"},
      {"\u94F6\u884C", yin + "2" + hang + "2"},
      // Numbers are read before segmentation.
      {"3\u4EBA", "\u3119\u3122" "1" + ren + "2"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(g2p.phonemize(text), expected) << text;

  EXPECT_EQ(inputFault(g2p, " \n\t\u3000 "), "(empty input)");
  const MandarinG2P unspeakable(std::make_shared<const MandarinPinyinDict>(
                                    MandarinPinyinDict::Phrases{}, MandarinPinyinDict::Singles{{0x55EF, {"\u0144g"}}}),
                                MandarinCustomLexicon{});
  testsupport::ScopedLogCapture logs;
  EXPECT_EQ(inputFault(unspeakable, "\u55EF"), "Mandarin G2P produced no phonemes for input '\u55EF'");
  EXPECT_TRUE(logs->logged("Mandarin G2P dropped untranslatable syllable 'ng2'"));
}

TEST(MandarinG2PTest, TheCustomLexiconWinsOverEveryPhraseStartingWhereItStarts) {
  auto g2p = dictionaryOnly();
  g2p.setCustomLexicon(MandarinCustomLexicon::parse("\u4E2D\u56FD zhong4 @\u3117\u312D4 guo3\nab zi4\n"));
  // 你 precedes the lexicon word; the word's Bopomofo token ends the stretch of its syllables.
  EXPECT_EQ(g2p.phonemize("\u4F60\u4E2D\u56FD\u4EBA"),
            ni + "3" + zhong + "4" "\u3117\u312D" "4" + guo + "3" + ren + "2");
  // A word whose first character is ASCII never matches.
  EXPECT_EQ(g2p.phonemize("ab\u4F60"), "ab" + ni + "3");
}

TEST(MandarinG2PTest, APolyphoneChosenByG2pwIsSpeltAndSandhiedLikeADictionaryReading) {
  G2pwDouble double_;
  const auto data = kokorotests::mandarinDictionaryData();
  const MandarinG2P g2p(data.dictionary(), nullptr, double_.model());

  // 行 as ㄒㄧㄥˊ: the final's own symbol, never the raw letters ㄒㄧㄥ2.
  double_.favour("\u884C", "\u3112\u3127\u3125\u02CA");
  EXPECT_EQ(g2p.phonemize("\u884C"), xing + "2");
  double_.favour("\u884C", "\u310F\u3124\u02CA");
  EXPECT_EQ(g2p.phonemize("\u884C"), hang + "2");

  // The choice stays in the stretch: third-tone sandhi acts across it, and erhua joins it.
  double_.favour("\u597D", "\u310F\u3120\u02C7");
  EXPECT_EQ(g2p.phonemize("\u4F60\u597D"), ni + "2" + hao + "3");
  double_.favour("\u597D", "\u310F\u3120\u02CB");
  EXPECT_EQ(g2p.phonemize("\u4F60\u597D"), ni + "3" + hao + "4");
  double_.favour("\u54EA", "\u310B\u311A\u02C7");
  EXPECT_EQ(g2p.phonemize("\u54EA\u513F"), "\u310B\u311A\u3126" "3");

  // Targets are found in the normalised text; one call asks about each polyphone read alone,
  // and none inside a phrase.
  const int before = double_.predictions();
  EXPECT_EQ(g2p.phonemize("  \u4F60\uFF0C\u884C\u94F6\u884C\u597D"),
            ni + "3," + hang + "2" + yin + "2" + hang + "2" + hao + "4");
  EXPECT_EQ(double_.predictions() - before, 2);
  EXPECT_EQ(double_.askedCharacters().back(), "\u597D");
  EXPECT_EQ(double_.askedCharacters()[static_cast<std::size_t>(before)], "\u884C");

  // No polyphone, no prediction.
  const int quiet = double_.predictions();
  EXPECT_EQ(g2p.phonemize("\u4F60\u5F88\u94F6\u884C"), ni + "2" + hen + "3" + yin + "2" + hang + "2");
  EXPECT_EQ(double_.predictions(), quiet);
}

TEST(MandarinG2PTest, AFailingG2pwKeepsTheFirstReadingsWithItsWarning) {
  G2pwDouble double_;
  double_.favour("\u597D", "\u310F\u3120\u02CB");
  const auto data = kokorotests::mandarinDictionaryData();
  for (const auto answer : {G2pwDouble::Answer::failing, G2pwDouble::Answer::withoutLogits}) {
    testsupport::ScopedLogCapture logs;
    const MandarinG2P g2p(data.dictionary(), nullptr, double_.model(answer));
    EXPECT_EQ(g2p.phonemize("\u4F60\u597D\u884C"), ni + "2" + hao + "3" + xing + "2");
    const auto warnings = logs->messages("MandarinG2P", AppLogger::Level::warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("g2pW disambiguation failed (")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with(") \u2014 falling back to dict pick")) << warnings[0];
  }
}

TEST(MandarinG2PTest, HanziAreRecognisedInEveryIdeographBlock) {
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("\u3007"));
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("abc\U00030000"));
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("\u4F60"));
  EXPECT_FALSE(MandarinG2P::looksLikeHanzi("\u306E\u30AB"));
  EXPECT_FALSE(MandarinG2P::looksLikeHanzi("\u310B\u3127" "3"));
  EXPECT_FALSE(MandarinG2P::looksLikeHanzi(""));
}

}  // namespace
