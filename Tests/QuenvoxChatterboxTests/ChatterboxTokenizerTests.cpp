#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChatterboxFixtures.hpp"
#include "Platform/Core/JSONError.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::ChatterboxError;
using quenvox::ChatterboxTokenizer;
using testsupport::expectError;
using Ids = std::vector<std::int64_t>;

constexpr std::int64_t tokenizerEn = 64;  // "[en]": the fifth sorted language code
constexpr std::int64_t tokenizerFr = 67;

TEST(ChatterboxTokenizer, PuncNorm) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "You need to add some text for me to talk."},
      {"   ", "."},
      {"hello world", "Hello world."},
      {" hello", "hello."},
      {"Wait...what", "Wait, what."},
      {"Wait... what", "Wait,  what."},
      {"Hello...", "Hello,"},
      // The capital comes first, then the dash: rule 4 before rule 6 leaves a hyphen and no comma.
      {"a \u2014 b", "A - b."},
      {"Time: now", "Time, now."},
      {"\u201CHi\u201D", "\"Hi\"."},
      {"It\u2019s fine;ok", "It's fine, ok."},
      {"one\t\ttwo\n three  ", "One two three."},
      {"Done!", "Done!"},
      {"\u00E9t\u00E9", "\u00C9t\u00E9."},
      {"\u4F60\u597D\u3002", "\u4F60\u597D\u3002"},
      {"Why ,not", "Why,not."},
  };
  for (const auto& test : cases) EXPECT_EQ(ChatterboxTokenizer::puncNorm(test.text), test.expected) << test.text;
}

TEST(ChatterboxTokenizer, EncodesTagSpacesWordsAndMerges) {
  const auto tokenizer = ChatterboxTokenizer::fromJson(chatterboxtest::tokenizerJson());
  const struct {
    std::string text, language;
    Ids ids;
  } cases[] = {
      {"", "EN", {tokenizerEn}},
      {"a b", "fr", {tokenizerFr, 10, 2, 11}},
      // "h e" then "he l" merge; "lo" has no merge; "!" is not in the vocabulary.
      {"Hello!", "en", {tokenizerEn, 51, 21, 24, 1}},
      {"A,b.", "en", {tokenizerEn, 10, 40, 11, 41}},
      // A tab is no blank: it separates runs but produces nothing.
      {"a\tb", "en", {tokenizerEn, 10, 11}},
      // NFKD splits the accent off the e; the mark is no letter of the vocabulary.
      {"\u00E9", "en", {tokenizerEn, 14, 1}},
      // An unknown tag is split as text: "[", "xx" and "]" (the brackets as one punctuation run each).
      {"a", "xx", {1, 33, 33, 1, 10}},
      // "[SPACE]" written in the text is lower-cased first and so no longer the added token.
      {"a[SPACE]b", "en", {tokenizerEn, 10, 1, 28, 25, 10, 12, 14, 1, 11}},
  };
  for (const auto& test : cases) EXPECT_EQ(tokenizer.encode(test.text, test.language), test.ids) << test.text;
}

TEST(ChatterboxTokenizer, ReadsTheJsonVariants) {
  // Merges as pairs or texts, later duplicates winning; added tokens longest first; no "[UNK]".
  const auto tokenizer = ChatterboxTokenizer::fromJson(R"({
    "model": {"vocab": {"a": 3, "b": 4, "ab": 5, "[x]": 6, "[xy]": 7}},
    "added_tokens": [{"content": "[x]", "id": 6}, {"content": "[xy]", "id": 7}, {"content": "zz", "id": 8}],
    "merges": [["a", "b"], 17, "b a", "a b"]})");
  EXPECT_EQ(tokenizer.unkId(), 1);
  EXPECT_EQ(tokenizer.mergeRank().at("a b"), 3);
  EXPECT_EQ(tokenizer.mergeRank().at("b a"), 2);
  EXPECT_EQ(tokenizer.mergeRank().size(), 2u);
  ASSERT_EQ(tokenizer.addedTokens().size(), 3u);
  EXPECT_EQ(tokenizer.addedTokens()[0].content, "[xy]");
  EXPECT_EQ(tokenizer.addedTokens()[1].content, "[x]");
  // "zz" does not begin with "[" and is never recognised; "[xy]" wins over "[x]".
  EXPECT_EQ(tokenizer.encode("zz", "xy"), (Ids{7, 1, 1}));

  const auto loose = ChatterboxTokenizer::fromJson(R"({"model": {"vocab": {"[UNK]": 9}}, "added_tokens": "none"})");
  EXPECT_TRUE(loose.addedTokens().empty());
  EXPECT_EQ(loose.unkId(), 9);
  EXPECT_EQ(loose.encode("q", "en"), (Ids{9, 9, 9, 9, 9}));  // "[", "e", "n", "]", "q"
}

TEST(ChatterboxTokenizer, RefusesMalformedDescriptions) {
  const std::string prefix = "Chatterbox asset is malformed: ";
  const struct {
    std::string json, message;
  } cases[] = {
      {R"([])", "tokenizer json missing model.vocab"},
      {R"({"model": {"vocab": [1]}})", "tokenizer json missing model.vocab"},
      {R"({"model": 3})", "tokenizer json missing model.vocab"},
      {R"({"model": {"vocab": {"a": 1.5}}})", "tokenizer json: non-integer id for vocab entry 'a'"},
      {R"({"model": {"vocab": {"a": "1"}}})", "tokenizer json: non-integer id for vocab entry 'a'"},
      {R"({"model": {"vocab": {}}, "added_tokens": [{"content": "[a]"}]})", "tokenizer json: malformed added_tokens entry"},
      {R"({"model": {"vocab": {}}, "added_tokens": [{"content": 3, "id": 1}]})",
       "tokenizer json: malformed added_tokens entry"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(expectError<ChatterboxError>([&] { ChatterboxTokenizer::fromJson(test.json); },
                                           &ChatterboxError::localizedDescription),
              prefix + test.message)
        << test.json;
  }
  EXPECT_EQ(expectError<platform::JSONError>([] { ChatterboxTokenizer::fromJson(R"({"model": )"); },
                                             &platform::JSONError::kind),
            platform::JSONError::Kind::dataCorrupted);
  testsupport::TemporaryDirectory folder;
  EXPECT_TRUE(expectError<platform::Error>([&] { ChatterboxTokenizer(folder.path() / "absent.json"); },
                                           &platform::Error::localizedDescription));
}

TEST(ChatterboxTokenizer, ValidatesIdsAgainstTheTable) {
  const auto tokenizer = ChatterboxTokenizer::fromJson(chatterboxtest::tokenizerJson());
  tokenizer.validate(2454);
  const std::string prefix = "Chatterbox asset is malformed: ";
  const struct {
    std::string json;
    std::int64_t rows;
    std::string message;
  } cases[] = {
      {R"({"model": {"vocab": {"a": 10}}})", 10, "tokenizer vocab id 10 for 'a' outside 0..<10"},
      {R"({"model": {"vocab": {"a": -1}}})", 10, "tokenizer vocab id -1 for 'a' outside 0..<10"},
      {R"({"model": {"vocab": {"a": 1}}, "added_tokens": [{"content": "[b]", "id": 12}]})", 10,
       "tokenizer added-token id 12 for '[b]' outside 0..<10"},
      {R"({"model": {"vocab": {"a": 0}}})", 1, "tokenizer [UNK] id 1 out of range"},
  };
  for (const auto& test : cases) {
    const auto candidate = ChatterboxTokenizer::fromJson(test.json);
    EXPECT_EQ(expectError<ChatterboxError>([&] { candidate.validate(test.rows); }, &ChatterboxError::localizedDescription),
              prefix + test.message);
  }
}

}  // namespace
