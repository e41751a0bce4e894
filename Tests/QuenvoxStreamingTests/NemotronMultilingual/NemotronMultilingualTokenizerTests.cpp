// The multilingual vocabulary: language tags left out of the text, the first tag that has a
// piece gives the language, spaces tidied; raw pieces, tag look-up and bracket stripping.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTokenizer.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using Decoded = NemotronMultilingualDecoded;

// Tags: 1 "<en>", 2 "<de>", 3 without a piece, 4 "<fr>", 5 "fr" (no brackets), 6 "<en>" again.
class MultilingualTokenizerTest : public ::testing::Test {
 protected:
  MultilingualTokenizerTest() {
    const nlohmann::json vocabulary{{"1", "<en>"},      {"2", "<de>"},   {"4", "<fr>"},       {"5", "fr"},
                                    {"6", "<en>"},      {"10", "\u2581Hello"}, {"11", "\u2581world"},
                                    {"12", "\u2581"},   {"13", "\u2581a"},     {"14", "\u2581b"},
                                    {"15", "!\t"},      {"16", "\u2581\u2581"}};
    tokenizer_.emplace(folder_.write("tokenizer.json", vocabulary.dump()), std::set<std::int64_t>{1, 2, 3, 4, 5, 6});
  }

  testsupport::TemporaryDirectory folder_;
  std::optional<NemotronMultilingualTokenizer> tokenizer_;
};

TEST_F(MultilingualTokenizerTest, TagsAreLeftOutOfTheTextAndTheFirstOneWithAPieceGivesTheLanguage) {
  struct Case {
    std::vector<std::int64_t> ids;
    Decoded decoded;
  };
  const Case cases[] = {
      {{1, 10, 11}, {"Hello world", "en"}},
      {{2, 1, 10}, {"Hello", "de"}},
      {{3, 4, 10}, {"Hello", "fr"}},       // a tag without a piece leaves the language open
      {{10, 4, 11, 1}, {"Hello world", "fr"}},  // wherever the tag stands
      {{5, 10}, {"Hello", "fr"}},          // a tag piece without brackets, unchanged
      {{13, 12, 14}, {"a b", std::nullopt}},     // a lone marker leaves no double space
      {{13, 16, 14}, {"a b", std::nullopt}},
      {{10, 999, 11}, {"Hello world", std::nullopt}},  // an id the vocabulary lacks adds nothing
      {{12, 10, 15}, {"Hello!", std::nullopt}},        // trimmed of spaces and tabs
      {{}, {"", std::nullopt}},
      {{3}, {"", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    EXPECT_EQ(tokenizer_->decode(c.ids), c.decoded);
  }
}

TEST_F(MultilingualTokenizerTest, RawPiecesAndTagLookUp) {
  EXPECT_EQ(tokenizer_->rawToken(10), "\u2581Hello");
  EXPECT_EQ(tokenizer_->rawToken(1), "<en>");  // tags like any other id
  EXPECT_EQ(tokenizer_->rawToken(3), std::nullopt);

  EXPECT_EQ(tokenizer_->langTagTokenId("en"), 1);  // the smaller of the two "<en>" tags
  EXPECT_EQ(tokenizer_->langTagTokenId("fr"), 4);
  EXPECT_EQ(tokenizer_->langTagTokenId("EN"), std::nullopt);  // case-sensitive
  EXPECT_EQ(tokenizer_->langTagTokenId("it"), std::nullopt);
  EXPECT_EQ(tokenizer_->langTagTokenId("Hello"), std::nullopt);  // "<Hello>" is no piece
}

TEST(MultilingualTokenizerStatic, StrippingAngleBrackets) {
  const std::pair<const char*, const char*> cases[] = {
      {"<en>", "en"}, {"<>", ""}, {"<", "<"}, {">", ">"}, {"en", "en"}, {"<en", "<en"}, {"<<x>>", "<x>"}, {"", ""}};
  for (const auto& [text, stripped] : cases) EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(text), stripped);
}

TEST(MultilingualTokenizerStatic, TheVocabularyReadersErrorsPassThrough) {
  testsupport::TemporaryDirectory folder;
  EXPECT_THROW(NemotronMultilingualTokenizer(folder.path() / "tokenizer.json", {}), platform::FileError);
  EXPECT_THROW(NemotronMultilingualTokenizer(folder.write("bad.json", "[1, 2]"), {}), platform::JSONError);
}

}  // namespace
}  // namespace quenvox
