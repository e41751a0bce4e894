// The StyleTTS2 and Merriton symbol tables and the English phonemizer over a tiny lexicon and
// a scripted grapheme-to-phoneme model.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "Quenvox/TTS/Merriton/Pipeline/MerritonSymbols.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace styletts2phonemizertests {

using Ids = std::vector<std::int32_t>;

// Pins the StyleTTS2 table at 177 symbols indexed by grapheme cluster. Entry 174 is therefore two
// code points, an apostrophe followed by U+0329. The dictionary also has 177 entries, so no two
// symbols share a key.
TEST(StyleTTS2TextCleanerTest, SymbolTableByGraphemeCluster) {
  const auto& symbols = StyleTTS2TextCleaner::symbols();
  ASSERT_EQ(symbols.size(), 177u);
  EXPECT_EQ(symbols[0], "$");
  EXPECT_EQ(symbols[1], ";");
  EXPECT_EQ(symbols[16], " ");
  EXPECT_EQ(symbols[17], "A");
  EXPECT_EQ(symbols[43], "a");
  EXPECT_EQ(symbols[69], "\u0251");
  EXPECT_EQ(symbols[173], "\u2198");
  EXPECT_EQ(symbols[174], "'\u0329");
  EXPECT_EQ(symbols[175], "'");
  EXPECT_EQ(symbols[176], "\u1D7B");
  EXPECT_EQ(StyleTTS2TextCleaner::dictionary().size(), 177u);
}

// With pad set, encode puts id 0 in front, so "" gives {0}. "a b" shows letters at 43 and 44 and
// the space at 16. Characters outside the table are dropped without an id. A letter with a
// combining mark forms one cluster, and unless that cluster is a symbol the base letter goes too.
// An unpadded "$" also gives 0, the same id as the pad.
TEST(StyleTTS2TextCleanerTest, EncodeDropsUnknownCharactersWhole) {
  const struct {
    const char* text;
    bool pad;
    Ids ids;
  } cases[] = {
      {"", true, {0}},
      {"", false, {}},
      {"h\u0259", true, {0, 50, 83}},
      {"a b", false, {43, 16, 44}},
      {"$", false, {0}},
      {"1#()\u4E2D\U0001F600\r\n", false, {}},
      {"n\u0329\u027E\u0303", false, {}},      // letters with marks are dropped, base included
      {"'\u0329'", false, {174, 175}},         // only the apostrophe with U+0329 is its own symbol
      {"c\u0327", false, {78}},                // canonical equivalence finds ç
  };
  // Streaming c.text labels a failing case with its input.
  for (const auto& c : cases) EXPECT_EQ(StyleTTS2TextCleaner::encode(c.text, c.pad), c.ids) << c.text;
}

// The Merriton table holds 178 single code points with "_" at 0. Unlike the StyleTTS2 table,
// U+0329 stands alone at 175 and the apostrophe is at 176. A decomposed letter and mark still map
// to one id (47), and digits map to nothing.
TEST(MerritonSymbolsTest, ScalarTableAndBlanks) {
  const auto& symbols = MerritonSymbols::symbols();
  ASSERT_EQ(symbols.size(), 178u);
  EXPECT_EQ(symbols[0], U'_');
  EXPECT_EQ(symbols[175], U'\u0329');
  EXPECT_EQ(symbols[177], U'\u1D7B');
  const struct {
    const char* text;
    Ids ids;
  } cases[] = {{" ", {16}}, {".", {4}}, {"\u02C8", {156}}, {"A", {17}}, {"'", {176}},
               {"e\u0301", {47}}, {"\u0329", {175}}, {"123", {}}, {"\u2192", {171}}};
  for (const auto& c : cases) EXPECT_EQ(MerritonSymbols::sequence(c.text), c.ids) << c.text;
  // intersperse puts blank 0 before, between and after the ids, so 2 ids become 5 and an empty
  // input becomes {0}.
  EXPECT_EQ(MerritonSymbols::intersperse(MerritonSymbols::sequence("ab")), (Ids{0, 43, 0, 44, 0}));
  EXPECT_EQ(MerritonSymbols::intersperse({}), (Ids{0}));
}

// A scripted neural model: known words answer, "fail" throws, anything else answers nothing.
class ScriptedG2P : public G2PPhonemizer {
 public:
  // Words with an answer return its phoneme list; any other word returns nullopt.
  std::map<std::string, std::vector<std::string>> answers;
  // Every call appends its word, including "fail" and misses, so tests can check which words
  // reached the model.
  std::vector<std::string> asked;
  // Does nothing, so no test ever fetches or loads a model.
  void ensureModelsAvailable() override {}
  std::optional<std::vector<std::string>> phonemize(const std::string& word) override {
    asked.push_back(word);
    // Throws before the lookup, so "fail" can never be given an answer.
    if (word == "fail") throw std::runtime_error("model broke");
    if (const auto found = answers.find(word); found != answers.end()) return found->second;
    return std::nullopt;
  }
};

// Each test gets a fresh phonemizer over two maps and a shared g2p. Answers a test sets on g2p are
// therefore seen by later phonemize calls. "empty" maps to an empty list so a test can show that
// such an entry counts as a miss.
class StyleTTS2PhonemizerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedG2P> g2p = std::make_shared<ScriptedG2P>();
  StyleTTS2Phonemizer::Dictionary lower{{"hello", {"h", "ə", "l", "O"}}, {"us", {"ʌ", "s"}},
                                        {"nasa", {"n", "æ", "s", "ə"}}, {"coop's", {"k", "O", "ɑ", "p", "s"}},
                                        {"don't", {"d", "O", "n", "t"}}, {"empty", {}}, {"one", {"w", "ʌ", "n"}},
                                        {"hundred", {"h", "ʌ", "n", "d", "ɹ", "ə", "d"}}};
  StyleTTS2Phonemizer::Dictionary exact{{"A", {"A"}}, {"I", {"I"}}, {"U", {"j", "u"}}, {"S", {"ɛ", "s"}},
                                        {"B", {"b", "i"}}, {"C", {"s", "i"}}};
  StyleTTS2Phonemizer phonemizer{lower, exact, g2p};
};

// Each case shows one step: numbers are written out first, exact letter overrides come before the
// lexicon, lexicon keys are normalized, an all-caps word missing from the lexicon is spelled
// letter by letter, and the rest goes to G2P. Punctuation becomes its own space-separated token.
// Whitespace-only input gives "".
TEST_F(StyleTTS2PhonemizerTest, ResolvesWordsInTheFixedOrder) {
  g2p->answers = {{"world", {"w", "ɜ", "ɹ", "l", "d"}}, {"empty", {"ɛ", "m"}}, {"Why", {"W"}}};
  const struct {
    const char* text;
    const char* phonemes;
  } cases[] = {
      {"Hello, world.", "həloʊ , wɜɹld ."},
      {"AI US us", "eɪ aɪ ju ɛs ʌs"},            // overrides spelled before the lexicon
      {"NASA ABC", "næsə eɪ bi si"},             // lexicon first, then initialism spelling
      {"Co-op's", "koʊɑps"},                     // the key keeps letters and the apostrophe
      {"empty", "ɛm"},                           // an empty lexicon entry is a miss
      {"Why", "aʊ"},                             // shorthand in model answers is expanded too
      {"don\u2019t", "doʊnt"},                   // a typographic apostrophe between letters
      {"...", ". . ."},
      {"100", "wʌn hʌndɹəd"},                    // numbers are written out first
      {"  \n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(phonemizer.phonemize(c.text), c.phonemes) << c.text;
}

// When no word resolves, the call throws, and the error quotes only the first 40 characters of the
// input, which is why the final "zzyzx" is missing. Once the "." resolves, the call succeeds and
// unresolved words pass through as graphemes. The G2P exception is caught and logged as a warning
// instead of being propagated.
TEST_F(StyleTTS2PhonemizerTest, UnresolvedWordsFailUnlessPunctuationResolves) {
  testsupport::ScopedLogCapture capture;
  const auto error = testsupport::expectError<StyleTTS2Error>(
      [&] { phonemizer.phonemize("zzyzx qwvrt fail zzyzx qwvrt zzyzx qwvrt zzyzx"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(),
            "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='zzyzx qwvrt fail zzyzx "
            "qwvrt zzyzx qwvrt')");
  EXPECT_EQ(phonemizer.phonemize("zzyzx fail."), "zzyzx fail .");
  bool warned = false;
  for (const auto& entry : capture->systemLog()) {
    warned |= entry.message == "G2P failed for 'fail': model broke; passing graphemes";
  }
  EXPECT_TRUE(warned);
}

TEST_F(StyleTTS2PhonemizerTest, SplittingAndKeys) {
  using Pieces = std::vector<std::string>;
  // Punctuation splits off as its own piece, while apostrophes and hyphens inside a word stay. A
  // typographic apostrophe between letters becomes ASCII "'".
  EXPECT_EQ(StyleTTS2Phonemizer::splitWords("Hi, you."), (Pieces{"Hi", ",", "you", "."}));
  EXPECT_EQ(StyleTTS2Phonemizer::splitWords("don't co-op"), (Pieces{"don't", "co-op"}));
  EXPECT_EQ(StyleTTS2Phonemizer::splitWords("don\u2019t"), (Pieces{"don't"}));
  // Not between letters: the typographic apostrophe stays a piece of its own.
  EXPECT_EQ(StyleTTS2Phonemizer::splitWords("\u2019tis dogs\u2019"), (Pieces{"\u2019", "tis", "dogs", "\u2019"}));
  // The key is lowercased with the hyphen removed and the apostrophe kept, matching the lexicon
  // key "coop's".
  EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey("Co-op's"), "coop's");
  // Each of A, O, I, Y and W expands to two symbols, and x passes unchanged.
  EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("AOIYWx"), "eɪoʊaɪɔɪaʊx");
  // With both maps empty every word goes to the model.
  const StyleTTS2Phonemizer bare(StyleTTS2Phonemizer::Dictionary{}, StyleTTS2Phonemizer::Dictionary{}, g2p);
  g2p->answers = {{"AI", {"A", "I"}}};
  EXPECT_EQ(bare.phonemize("AI"), "eɪaɪ");
  // Here encode gives the same ids as phonemizing and then running the cleaner's padded encode.
  EXPECT_EQ(bare.encode("AI"), StyleTTS2TextCleaner::encode("eɪaɪ", true));
}

}  // namespace styletts2phonemizertests
}  // namespace quenvox
