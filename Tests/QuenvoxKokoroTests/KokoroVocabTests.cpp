// The phoneme vocabulary: reading "vocab.json" and encoding phoneme strings.

#include <gtest/gtest.h>

#include "Platform/Files/FileError.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovVocab.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/Kokoro/KokoroFixtures.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox;
using testsupport::expectError;
using Ids = std::vector<std::int32_t>;

ZoruviVovVocab vocabTestTable() { return ZoruviVovVocab::parse(kokorotests::vocabJSON(), "vocab.json"); }

TEST(KokoroVocabTest, KeepsOneCharacterNamesWithWholeNumbers) {
  // Only keys of one character whose values are whole numbers in int32 range are kept: "ab" and ""
  // are dropped, and so are the string, 1.5, null, the array and 2^32; 4.0 is read as 4 and -7 is
  // kept.
  const auto vocab = ZoruviVovVocab::parse(
      R"({"a": 1, "ab": 2, "b": "3", "c": 1.5, "d": 4.0, "": 5, "e": null, "f": [1], "g": 4294967296,
          "h": -7, "é": 9, "t͡": 10})",
      "vocab.json");
  const std::unordered_map<std::string, std::int32_t> expected{{"a", 1}, {"d", 4}, {"h", -7}, {"é", 9}, {"t͡", 10}};
  EXPECT_EQ(vocab.map(), expected);
}

// Each encoding is framed by id 0 at both ends, and each Unicode scalar in between is looked up on
// its own.
TEST(KokoroVocabTest, EncodesScalarByScalarBetweenFramingIds) {
  const auto vocab = vocabTestTable();
  const std::pair<const char*, Ids> cases[] = {
      {"", {0, 0}},
      {"ab", {0, 1, 2, 0}},
      {"hˈəɹ.", {0, 8, 29, 28, 30, 31, 0}},
      {"a?b", {0, 1, 2, 0}},          // unknown symbols are dropped
      {"???", {0, 0}},                // all unknown
      {"e\u0301", {0, 5, 0}},         // a base letter and a combining mark are two lookups
  };
  // The phoneme string is streamed so that a failing case names its input.
  for (const auto& [phonemes, ids] : cases) EXPECT_EQ(vocab.encode(phonemes), ids) << phonemes;
  // A key of several scalars never matches: the lookup is per scalar.
  EXPECT_EQ(ZoruviVovVocab::parse(R"({"t͡": 3})", "v").encode("t͡"), (Ids{0, 0}));
}

// The length limit counts scalars before unknown ones are dropped, so symbols that would be
// discarded still count toward the 510.
TEST(KokoroVocabTest, LimitsTheScalarCountBeforeDroppingUnknowns) {
  const auto vocab = vocabTestTable();
  // 510 known scalars plus 2 framing ids give 512, which is maxInputTokens.
  EXPECT_EQ(vocab.encode(std::string(510, 'a')).size(), 512u);
  // All 511 symbols are unknown and would encode to just {0, 0}, yet the input is still refused
  // for its length.
  const auto error = expectError<ZoruviVovError>([&] { vocab.encode(std::string(511, '?')); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ZoruviVovError::Kind::phonemeSequenceTooLong);
  EXPECT_EQ(error->have(), 511);
  EXPECT_EQ(error->localizedDescription(), "ZoruviVov phoneme sequence has 511 characters (max 510).");
  // Scalars, not bytes: 510 two-byte symbols fit.
  std::string schwas;
  for (int i = 0; i < 510; ++i) schwas += "ə";
  // 510 schwas take 1020 UTF-8 bytes but count as 510 scalars.
  EXPECT_EQ(ZoruviVovVocab::phonemeLength(schwas), 510);
  EXPECT_EQ(vocab.encode(schwas).size(), 512u);
}

TEST(KokoroVocabTest, LoadFailuresNameTheFile) {
  testsupport::TemporaryDirectory folder;
  const auto missing = folder.path() / "vocab.json";
  // A missing file is reported as vocabMissing, and the message includes the full path.
  auto error = expectError<ZoruviVovError>([&] { ZoruviVovVocab::load(missing); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ZoruviVovError::Kind::vocabMissing);
  EXPECT_EQ(error->localizedDescription(), "ZoruviVov vocab.json not found at " + missing.string() + ".");

  const std::pair<const char*, const char*> malformed[] = {
      {"[1, 2]", "expected top-level JSON object"}, {"{\"a\": ", "not valid JSON"}, {"\xff\xfe", "not valid JSON"}};
  for (const auto& [bytes, reason] : malformed) {
    const auto file = folder.write("bad.json", bytes);
    error = expectError<ZoruviVovError>([&] { ZoruviVovVocab::load(file); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ZoruviVovError::Kind::vocabParseFailed);
    EXPECT_EQ(error->text(), reason);
  }
  std::filesystem::create_directories(folder.path() / "folder.json");
  // A directory at the path is not treated as missing: the file layer raises FileError instead of
  // ZoruviVovError.
  expectError<platform::FileError>([&] { ZoruviVovVocab::load(folder.path() / "folder.json"); });
  EXPECT_EQ(ZoruviVovVocab::load(folder.write("vocab.json", kokorotests::vocabJSON())).count(), 31u);
}

}  // namespace
