// The transducer vocabulary: strict decimal ids, decoding with word marks, and the files it
// refuses.

#include <gtest/gtest.h>

#include "Platform/Core/JSONError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::Tokenizer;
using testsupport::expectError;

// Each call gets its own temporary folder, so no two tests share a vocabulary file.
Tokenizer tokenizerOf(const std::string& json) {
  testsupport::TemporaryDirectory folder;
  return Tokenizer(folder.write("vocab.json", json));
}

// Of these seven keys, only "0", "1", "2", "+3" and "-1" are decimal ids; "abc" and "1.5" stay in
// the raw object but get no id. The ▁ mark becomes a space when decoded.
const std::string words = R"({"0": "▁hello", "1": "▁world", "2": "!", "abc": "x", "1.5": "y", "+3": "plus", "-1": "minus"})";

TEST(Tokenizer, DecodesIdsInOrderAndSkipsUnknownOnes) {
  const Tokenizer tokenizer = tokenizerOf(words);
  const struct {
    std::vector<std::int64_t> ids;
    std::string text;
  } cases[] = {
      {{0, 1, 2}, "hello world!"}, {{1, 0}, "world hello"}, {{0, 99, 1}, "hello world"}, {{}, ""}, {{99}, ""},
      {{3, -1}, "plusminus"},
  };
  // Both the member decode and the free decodeTokens helper must give the same text. For example,
  // {0, 99, 1} drops the unknown 99 and gives "hello world", while {3, -1} joins "plus" and
  // "minus" with no space, since neither starts with a word mark.
  for (const auto& c : cases) {
    EXPECT_EQ(tokenizer.decode(c.ids), c.text);
    EXPECT_EQ(quenvox::StreamingAsrUtils::decodeTokens(c.ids, tokenizer), c.text);
  }
}

TEST(Tokenizer, KeepsOnlyDecimalKeysAsIds) {
  const Tokenizer tokenizer = tokenizerOf(words);
  EXPECT_EQ(tokenizer.vocab().size(), 7u);  // the file's object exactly as read
  // vocabulary() keeps only the five entries whose keys parse as ids. piece returns the stored
  // string with its mark still in it, and nullopt for an id that is not there.
  EXPECT_EQ(tokenizer.vocabulary().size(), 5u);
  EXPECT_EQ(tokenizer.piece(0), "\u2581hello");
  EXPECT_EQ(tokenizer.rawToken(3), "plus");
  EXPECT_EQ(tokenizer.piece(99), std::nullopt);

  const struct {
    const char* key;
    std::optional<std::int64_t> id;
  } keys[] = {{"0", 0},
              {"+7", 7},
              {"-1", -1},
              {"9223372036854775807", INT64_MAX},
              {"-9223372036854775808", INT64_MIN},
              {"9223372036854775808", std::nullopt},
              {"", std::nullopt},
              {"+", std::nullopt},
              {"+-3", std::nullopt},
              {"--3", std::nullopt},
              {" 1", std::nullopt},
              {"1e3", std::nullopt},
              {"0x10", std::nullopt}};
  // A key must be at most one sign followed by decimal digits that fit in int64, so both int64
  // extremes parse while INT64_MAX + 1 does not. Empty text, a lone sign, doubled signs, a leading
  // space, an exponent and hex are all refused.
  for (const auto& k : keys) EXPECT_EQ(Tokenizer::parseId(k.key), k.id) << k.key;
}

TEST(Tokenizer, TrimsOnlySpacesAndTabs) {
  const Tokenizer tokenizer = tokenizerOf(R"({"0": "\n▁a", "1": "\t▁b▁▁c\n", "2": "▁"})");
  // Only spaces and tabs are trimmed at the ends, so the leading newline of id 0 and the trailing
  // one of id 1 survive. In {2, 1, 2} the lone marks become spaces that are trimmed away together
  // with the leading tab.
  EXPECT_EQ(tokenizer.decode({0, 1}), "\n a\t b  c\n");
  EXPECT_EQ(tokenizer.decode({2, 1, 2}), "b  c\n");
}

TEST(Tokenizer, RefusesFilesThatAreNotAnObjectOfPieces) {
  testsupport::TemporaryDirectory folder;
  // A missing file is reported as FileError, not as JSONError.
  EXPECT_TRUE(expectError<platform::FileError>([&] { Tokenizer(folder.path() / "missing.json"); }));
  // A number no double holds is the document's fault too, not the JSON library's to throw.
  for (const auto* json : {"not json", R"(["a", "b"])", R"({"0": 7})", R"({"0": ["a"]})", "42",
                           R"({"0": "a", "1": 1e400})", "-1e400"}) {
    // Text that is not JSON, an array, a non-string or array piece, and a bare number must all
    // surface as JSONError.
    EXPECT_TRUE(expectError<platform::JSONError>([&] { tokenizerOf(json); })) << json;
  }
}

}  // namespace
