// The English phonemizer over a tiny lexicon and a fallback double that records the keys it is
// given: splitting, punctuation, the word steps in their order, possessives, compounds and the
// errors.

#include <gtest/gtest.h>

#include "Quenvox/TTS/ZoruviVov/G2P/English/ZoruviVovEnglishPhonemizer.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"

namespace {

using quenvox::ZoruviVovEnglishPhonemizer;
using quenvox::ZoruviVovError;

// Lower-case entries, looked up by the key that normalizeKey builds from a word. "empty" has two
// phonemes here, but the case-sensitive "Empty" entry has none. The "Empty" case expects that word
// to reach the fallback rather than this entry.
ZoruviVovEnglishPhonemizer::Dictionary phonemizerLowerLexicon() {
  return {{"hello", {"h", "ə", "l", "o"}},
          {"world", {"w", "ɜ", "ɹ", "l", "d"}},
          {"well", {"w", "ɛ", "l"}},
          {"known", {"n", "o", "n"}},
          {"cat", {"k", "æ", "t"}},
          {"fish", {"f", "ɪ", "ʃ"}},
          {"don't", {"d", "o", "n", "t"}},
          {"'twas", {"t", "w", "ʌ", "z"}},
          {"'cause", {"k", "ʌ", "z"}},
          {"mother-in-law", {"m", "ʌ", "ð", "ɚ", "ɪ", "n", "l", "ɔ"}},
          {"nasa", {"n", "æ", "s", "ə"}},
          {"empty", {"ɛ", "m"}},
          {"bee", {"b", "i"}}};
}

// Case-sensitive entries. The single capitals let acronyms be spelled letter by letter, with a
// space between letter names: "AI" gives "e aɪ" and "US" gives "ju ɛs".
ZoruviVovEnglishPhonemizer::Dictionary phonemizerCaseLexicon() {
  return {{"A", {"e"}}, {"I", {"a", "ɪ"}}, {"U", {"j", "u"}}, {"S", {"ɛ", "s"}},
          {"F", {"ɛ", "f"}}, {"B", {"b", "i"}}, {"Empty", {}}};
}

// Custom overrides come third. "Zorg" matches as written, "quux" matches through the key of
// "QUUX", and "bee" wins over the lexicon's "bee". The last list is the punctuation that is kept,
// so ";" is dropped from the output.
ZoruviVovEnglishPhonemizer phonemizerOverLexicon() {
  return ZoruviVovEnglishPhonemizer(phonemizerLowerLexicon(), phonemizerCaseLexicon(),
                                    {{"Zorg", "ZZ"}, {"quux", "QQ"}, {"bee", "BEE"}}, {",", ".", "!", "?"});
}

// Answers "N" + key and records every key.
struct PhonemizerFallbackDouble {
  // Every key handed to the fallback, in call order; each case compares the whole list.
  std::vector<std::string> keys;
  // The lambda captures this, so the double must outlive the returned function. A fresh double per
  // case starts with no keys.
  ZoruviVovEnglishPhonemizer::Fallback callable() {
    return [this](const std::string& key) -> std::optional<std::vector<std::string>> {
      keys.push_back(key);
      return std::vector<std::string>{"N", key};
    };
  }
};

TEST(KokoroEnglishPhonemizerTest, ReadsEveryWordByTheFirstStepThatKnowsIt) {
  // One input, the exact output string, and the exact keys the fallback must be asked for, which
  // may be none.
  struct Case {
    const char* text;
    const char* phonemes;
    std::vector<std::string> fallbackKeys;
  };
  // The possessive ending follows the stem's last phoneme: "cat" ending in t adds s (kæts), "fish"
  // ending in ʃ adds ᵻz (fɪʃᵻz), "hello" ending in o adds z (həloz). For "dogs'" the trailing
  // apostrophe is split off, so the fallback sees "dogs". For "zork's" there is no lexicon stem,
  // so the whole key goes to the fallback.
  const std::vector<Case> cases{
      {"hello, world.", "həlo, wɜɹld.", {}},
      {", hello", ", həlo", {}},                              // punctuation first stands alone
      {"hello ; world", "həlo wɜɹld", {}},                    // not allowed: dropped
      {"don\u2019t \u2018twas", "dont twʌz", {}},             // curly apostrophes
      {"'twas 'Cause", "twʌz kʌz", {}},
      {"'hello", "həlo", {}},                                 // "'" splits off and is dropped
      {"dogs' cat", "Ndogs kæt", {"dogs"}},
      {"well-known", "wɛl non", {}},
      {"hello -- world", "həlo wɜɹld", {}},                   // an empty key asks nothing
      {"AI US", "e aɪ ju ɛs", {}},
      {"NASA FBI", "næsə ɛf bi aɪ", {}},                      // lexicon before spelling
      {"ABCDEF", "Nabcdef", {"abcdef"}},                      // six capitals are never spelled
      {"cat's fish's hello's", "kæts fɪʃᵻz həloz", {}},
      {"FBI's", "ɛf bi aɪz", {}},
      {"zork's", "Nzork's", {"zork's"}},                      // no neural stem
      {"mother-in-law's", "mʌðɚɪnlɔz", {}},
      {"Zorg QUUX bee", "ZZ QQ BEE", {}},                     // custom by spelling, by key, over the lexicon
      {"Empty", "Nempty", {"empty"}},                         // the first entry found decides
      {"42 Hello!", "N42 həlo!", {"42"}},
  };
  // One phonemizer serves every case through const calls; only the fallback double is renewed.
  const auto phonemizer = phonemizerOverLexicon();
  for (const auto& entry : cases) {
    PhonemizerFallbackDouble fallback;
    // Streaming the text into the assertion names the failing case.
    EXPECT_EQ(phonemizer.phonemize(entry.text, fallback.callable()), entry.phonemes) << entry.text;
    EXPECT_EQ(fallback.keys, entry.fallbackKeys) << entry.text;
  }
}

TEST(KokoroEnglishPhonemizerTest, WithoutALexiconEveryWordGoesToTheFallbackByItsKey) {
  // Empty lexicon, no letter entries and no overrides, so nothing can be spelled. "AI" is asked
  // for by its lowered key "ai", and only "!" and "," survive as punctuation.
  const ZoruviVovEnglishPhonemizer phonemizer({}, {}, {}, {"!", ","});
  PhonemizerFallbackDouble fallback;
  EXPECT_EQ(phonemizer.phonemize("Hello! Don't, AI", fallback.callable()), "Nhello! Ndon't, Nai");
  EXPECT_EQ(fallback.keys, (std::vector<std::string>{"hello", "don't", "ai"}));
}

TEST(KokoroEnglishPhonemizerTest, SplitsWordsKeysAndLeadingApostrophes) {
  using Split = std::vector<std::string>;
  // Hyphens and inner apostrophes stay inside a word, and commas become their own tokens. "'twas"
  // keeps its apostrophe as a known leading-apostrophe word, while "'hi" splits into "'" and "hi".
  // The apostrophe trailing "x'" is a separate token.
  EXPECT_EQ(ZoruviVovEnglishPhonemizer::splitWords("Don't stop-now, 'twas 'hi x'"),
            (Split{"Don't", "stop-now", ",", "'twas", "'", "hi", "x", "'"}));
  // Accented letters stay within one word, but "3.5" splits into "3", "." and "5".
  EXPECT_EQ(ZoruviVovEnglishPhonemizer::splitWords(" \u00e9t\u00e9  3.5"), (Split{"\u00e9t\u00e9", "3", ".", "5"}));
  // Lowers the text, drops hyphens and periods, and keeps apostrophes and digits.
  EXPECT_EQ(ZoruviVovEnglishPhonemizer::normalizeKey("Rock-'N'-Roll.2"), "rock'n'roll2");
  // A key of only dropped characters is empty; in phonemize such a key asks the fallback nothing.
  EXPECT_EQ(ZoruviVovEnglishPhonemizer::normalizeKey("--"), "");
  // The match ignores case and stops at the space.
  EXPECT_TRUE(ZoruviVovEnglishPhonemizer::startsKnownLeadingApostropheWord("'Twere it", 0));
  EXPECT_TRUE(ZoruviVovEnglishPhonemizer::startsKnownLeadingApostropheWord("'twas2", 0));  // letters only
  EXPECT_FALSE(ZoruviVovEnglishPhonemizer::startsKnownLeadingApostropheWord("'", 0));
  // A further letter after "'twas" means it is no longer the known word.
  EXPECT_FALSE(ZoruviVovEnglishPhonemizer::startsKnownLeadingApostropheWord("'twasn", 0));
  // U+02BC and U+2018 both become the ASCII apostrophe.
  EXPECT_EQ(ZoruviVovEnglishPhonemizer::normalizeApostrophes("a\u02BCb\u2018c"), "a'b'c");
}

TEST(KokoroEnglishPhonemizerTest, EmptyAndUnspeakableTextFailAndFallbackErrorsPassThrough) {
  testsupport::ScopedLogCapture logs;
  const auto phonemizer = phonemizerOverLexicon();
  PhonemizerFallbackDouble fallback;
  // Whitespace-only input fails as inputProcessingFailed with the fixed text "(empty input)".
  const auto empty = testsupport::expectError<ZoruviVovError>([&] { phonemizer.phonemize(" \n\t ", fallback.callable()); });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind(), ZoruviVovError::Kind::inputProcessingFailed);
  EXPECT_EQ(empty->text(), "(empty input)");
  // Symbol-only input yields no phonemes. The message quotes the input trimmed of surrounding
  // spaces.
  const auto nothing = testsupport::expectError<ZoruviVovError>([&] { phonemizer.phonemize("  @@ # ", fallback.callable()); });
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->text(), "produced no phonemes for input '@@ #'");

  // An empty answer from the fallback drops that word with a log line, and the other words are
  // still spoken.
  const auto silent = [](const std::string&) -> std::optional<std::vector<std::string>> { return std::vector<std::string>{}; };
  EXPECT_EQ(phonemizer.phonemize("zork hello", silent), "həlo");
  EXPECT_TRUE(logs->logged("G2P returned nil for word 'zork' \u2014 skipping"));

  // A fallback exception keeps its kind through phonemize, after a log line naming the word.
  const auto failing = [](const std::string&) -> std::optional<std::vector<std::string>> {
    throw ZoruviVovError::downloadFailed("model gone");
  };
  const auto failed = testsupport::expectError<ZoruviVovError>([&] { phonemizer.phonemize("hello zork", failing); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), ZoruviVovError::Kind::downloadFailed);
  EXPECT_TRUE(logs->logged("G2P failed on word 'zork': "));
}

TEST(KokoroEnglishPhonemizerTest, AnUnspellableLetterOverrideWarnsAndReadsTheLexicon) {
  testsupport::ScopedLogCapture logs;
  // Only "U" has a letter entry, so "US" cannot be spelled. The test expects a warning and the
  // lower lexicon's "us" instead.
  const ZoruviVovEnglishPhonemizer phonemizer({{"us", {"ʌ", "s"}}}, {{"U", {"j", "u"}}}, {}, {});
  PhonemizerFallbackDouble fallback;
  EXPECT_EQ(phonemizer.phonemize("US", fallback.callable()), "ʌs");
  EXPECT_TRUE(logs->logged("Letter-name override 'US' unspellable (missing per-letter lexicon entries); "
                           "falling back to the bundled pronunciation"));
}

}  // namespace
