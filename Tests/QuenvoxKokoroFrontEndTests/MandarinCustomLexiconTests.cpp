// The Mandarin custom lexicon: the text format with its line-numbered messages, token checks,
// longest match counted in characters, and merging.

#include <gtest/gtest.h>

#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::MandarinCustomLexicon;
using quenvox::ZoruviVovError;
using Syllable = quenvox::MandarinPinyinNormalizer::Syllable;

std::string lexiconFailure(const std::function<void()>& call) {
  const auto error = testsupport::expectError<ZoruviVovError>(call);
  if (!error) return "(no error)";
  EXPECT_EQ(error->kind(), ZoruviVovError::Kind::inputProcessingFailed);
  return error->text();
}

// The text mixes a comment line, a blank line, leading spaces, a tab separator, runs of spaces,
// mixed-case pinyin and a CR LF ending. It also has an @-prefixed Bopomofo token and a line that
// starts with a no-break space before '#'. That last line yields no entry, so only two words
// result.
TEST(MandarinCustomLexiconTest, ParsesTheTextFormat) {
  const auto lexicon = MandarinCustomLexicon::parse(
      "# names\n\n  \u4E09\u4E2A\u5B57\tzhang1  San1 feng1  \r\n\u5B57 @\u3117\u312D4\n\u00A0# indented comment\n");
  ASSERT_EQ(lexicon.count(), 2u);
  // Each of the three characters takes three bytes in UTF-8, so the key is 9 bytes long; the
  // expected 3 proves the count is by character.
  EXPECT_EQ(lexicon.maxKeyCharCount(), 3);  // characters, not bytes
  // Pinyin tokens are lowercased ("San1" becomes base "san") and split into base and tone digit,
  // with the third field false.
  EXPECT_EQ(lexicon.entries().at("\u4E09\u4E2A\u5B57"),
            (std::vector<MandarinCustomLexicon::Token>{Syllable{"zhang", 1, false}, Syllable{"san", 1, false},
                                                       Syllable{"feng", 1, false}}));
  EXPECT_EQ(lexicon.entries().at("\u5B57"),
            (std::vector<MandarinCustomLexicon::Token>{MandarinCustomLexicon::Bopomofo{"\u3117\u312D4"}}));
  // Empty text is not an error: it gives an empty lexicon whose longest key counts 0 characters.
  EXPECT_TRUE(MandarinCustomLexicon::parse("").isEmpty());
  EXPECT_EQ(MandarinCustomLexicon::parse("").maxKeyCharCount(), 0);
}

TEST(MandarinCustomLexiconTest, EveryFaultHasItsMessage) {
  // Line numbers count comment and blank lines too, starting at 1. The duplicate is reported on
  // the line of its second definition.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"# a\n# b\n\u5B57\n", "MandarinCustomLexicon: line 3 has no tokens: '\u5B57'"},
      {"\n\u5B57 zi4\n\n\n\u5B57 zi3\n", "MandarinCustomLexicon: duplicate word '\u5B57' on line 5"},
      {"\u5B57 @\n", "MandarinCustomLexicon: '\u5B57' has a bare '@' token"},
      {"\u5B57 @\u3117x\n", "MandarinCustomLexicon: '\u5B57' bopomofo token contains char 'x' that is not in the v1.1-zh vocab"},
      {"\u5B57 zi\n", "MandarinCustomLexicon: '\u5B57' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
      {"\u5B57 ng2\n", "MandarinCustomLexicon: '\u5B57' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
      // Layout faults come before token faults, wherever they are.
      {"\u5B57 zi\n\u5B57\n", "MandarinCustomLexicon: line 2 has no tokens: '\u5B57'"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(lexiconFailure([&] { MandarinCustomLexicon::parse(text); }), message) << text;
  }
  using TextEntries = std::map<std::string, std::vector<std::string>, std::less<>>;
  // The constructor from word-to-token-string maps does its own checks: an empty word, an empty
  // token list and an empty token are each refused.
  EXPECT_EQ(lexiconFailure([] { MandarinCustomLexicon(TextEntries{{"", {"zi4"}}}); }), "MandarinCustomLexicon: empty word");
  EXPECT_EQ(lexiconFailure([] { MandarinCustomLexicon(TextEntries{{"\u5B57", {}}}); }),
            "MandarinCustomLexicon: '\u5B57' has no tokens");
  EXPECT_EQ(lexiconFailure([] { MandarinCustomLexicon(TextEntries{{"\u5B57", {""}}}); }),
            "MandarinCustomLexicon: '\u5B57' has an empty token");

  testsupport::TemporaryDirectory folder;
  // The first line is valid, but the byte 0xFF on the second line can never appear in UTF-8, so
  // load rejects the whole file and names its path.
  testsupport::writeFile(folder.path() / "lexicon.txt", "\u5B57 zi4\n\xFF\n");
  EXPECT_EQ(lexiconFailure([&] { MandarinCustomLexicon::load(folder.path() / "lexicon.txt"); }),
            "MandarinCustomLexicon: file is not valid UTF-8 at " + (folder.path() / "lexicon.txt").string());
  // A missing file fails inside the platform layer with platform::Error, not with a
  // ZoruviVovError.
  EXPECT_THROW(MandarinCustomLexicon::load(folder.path() / "missing.txt"), platform::Error);
}

TEST(MandarinCustomLexiconTest, LongestMatchAndMerging) {
  // The two-character word is a prefix of the three-character one, so both match where they start.
  const auto lexicon = MandarinCustomLexicon::parse("\u4E2D\u56FD zhong1 guo2\n\u4E2D\u56FD\u4EBA zhong1 guo2 ren2\n");
  const std::vector<std::string_view> characters{"\u6211", "\u4E2D", "\u56FD", "\u4EBA", "\u4E2D", "\u56FD"};
  // At index 1 both keys match and the three-character one wins. At index 4 only two characters
  // are left, so the result is 2.
  EXPECT_EQ(lexicon.longestMatch(characters, 1)->length, 3u);
  EXPECT_EQ(lexicon.longestMatch(characters, 4)->length, 2u);
  // The character at index 0 starts no key. Index 6 equals the size, so it is past the end and
  // yields no match rather than failing.
  EXPECT_FALSE(lexicon.longestMatch(characters, 0));
  EXPECT_FALSE(lexicon.longestMatch(characters, 6));
  EXPECT_FALSE(MandarinCustomLexicon().longestMatch(characters, 1));

  EXPECT_EQ(lexicon.merged(lexicon), lexicon);
  // The argument's definitions replace the receiver's for the same word, and new words are added:
  // 2 words plus 1 new word gives 3.
  const auto redefined = lexicon.merged(MandarinCustomLexicon::parse("\u4E2D\u56FD @\u3113\u4E2D1\n\u4EBA ren2\n"));
  EXPECT_EQ(redefined.count(), 3u);
  EXPECT_EQ(redefined.entries().at("\u4E2D\u56FD"),
            (std::vector<MandarinCustomLexicon::Token>{MandarinCustomLexicon::Bopomofo{"\u3113\u4E2D1"}}));
  // The longest key is counted again over the merged entries and is still the three-character
  // word.
  EXPECT_EQ(redefined.maxKeyCharCount(), 3);
}

}  // namespace
