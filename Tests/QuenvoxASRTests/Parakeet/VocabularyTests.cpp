/*
 * Tests the Parakeet vocabulary loading in AsrModels. parseVocabulary reads a JSON file,
 * loadVocabulary finds a version's file from a model folder, and ensureVocabularyDownloaded
 * fetches a missing file from a fake model hub. The fixture writes each JSON text to vocab.json in
 * a temporary folder, parses it, and captures the log. This lets each test check both the returned
 * TokenVocabulary and the lines that were logged. Failures come back from expectError as an
 * optional AsrModelsError that the tests assert is set before reading its kind, detail or
 * location.
 */
#include <gtest/gtest.h>

#include "Quenvox/ASR/Parakeet/AsrModels.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsError.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using testsupport::expectError;

class VocabularyTest : public ::testing::Test {
 protected:
  // Every call writes the same vocab.json, so a second parse in one test overwrites the first
  // text, and the log checks can rely on that one path.
  TokenVocabulary parse(const std::string& json) { return AsrModels::parseVocabulary(temp.write("vocab.json", json)); }
  // Returns the AsrModelsError that parsing throws, for the tests that expect a failure.
  std::optional<AsrModelsError> failure(const std::string& json) {
    return expectError<AsrModelsError>([&] { parse(json); });
  }

  testsupport::TemporaryDirectory temp;
  testsupport::ScopedLogCapture log;
};

// An array gives each piece its index as id, so the second piece gets id 1, and loading logs the
// token count with the file path.
TEST_F(VocabularyTest, AnArrayGivesEachPieceItsPosition) {
  const auto vocabulary = parse(R"(["▁the", "s"])");
  EXPECT_EQ(vocabulary, (TokenVocabulary{{0, "▁the"}, {1, "s"}}));
  EXPECT_TRUE(log->logged("Loaded vocabulary with 2 tokens from " + (temp.path() / "vocab.json").string()));
}

TEST_F(VocabularyTest, AnObjectTakesTheMembersNamedByDecimalIds) {
  // Only keys that are whole decimal numbers become ids, with one optional sign and any leading
  // zeros: "+2" gives 2, "-1" gives -1 and "007" gives 7. Letters, fractions, exponents, a leading
  // space, an empty key, a double sign and a value too large for the id are all skipped without an
  // error.
  EXPECT_EQ(parse(R"({"0": "a", "x": "skipped", "+2": "b", "-1": "c", "007": "d", "1.5": "e", " 3": "f", "": "g",
                      "+-4": "h", "99999999999999999999": "i", "5e2": "j"})"),
            (TokenVocabulary{{0, "a"}, {2, "b"}, {-1, "c"}, {7, "d"}}));
  // An empty array and an empty object both give an empty vocabulary rather than a failure.
  EXPECT_TRUE(parse("[]").empty());
  EXPECT_TRUE(parse("{}").empty());
}

TEST_F(VocabularyTest, OtherShapesAreAFormatErrorAndBrokenJSONAParsingFailure) {
  // Valid JSON holding a non-string value in either container is a format error, and it does not
  // produce the parse-failure log line.
  for (const char* json : {R"({"0": 5})", R"(["a", 1])", R"({"0": ["a"]})"}) {
    const auto error = failure(json);
    ASSERT_TRUE(error) << json;
    EXPECT_EQ(error->detail(), "Vocabulary file has unexpected format") << json;
  }
  EXPECT_FALSE(log->logged("Failed to load or parse vocabulary file"));

  // Truncated JSON, a bare number, a bare string and an empty file all end as loadingFailed with
  // the same detail, so scalars at the top level take the parsing path, not the format path.
  for (const char* json : {"[\"a\",", "5", "\"piece\"", ""}) {
    const auto error = failure(json);
    ASSERT_TRUE(error) << json;
    EXPECT_EQ(error->kind(), AsrModelsError::Kind::loadingFailed);
    EXPECT_EQ(error->detail(), "Vocabulary parsing failed") << json;
  }
  // The log line is matched only up to the colon, leaving the rest of the message unchecked.
  EXPECT_TRUE(log->logged("Failed to load or parse vocabulary file at " + (temp.path() / "vocab.json").string() + ": "));
}

TEST_F(VocabularyTest, AMissingFileIsNotFound) {
  const auto file = temp.path() / "none" / "parakeet_vocab.json";
  // A missing file throws modelNotFound with the file name as detail and the full path as
  // location, and logs a hint about downloading.
  const auto error = expectError<AsrModelsError>([&] { AsrModels::parseVocabulary(file); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), AsrModelsError::Kind::modelNotFound);
  EXPECT_EQ(error->detail(), "parakeet_vocab.json");
  EXPECT_EQ(error->location(), file);
  EXPECT_TRUE(log->logged("Vocabulary file not found at " + file.string() +
                          ". Please ensure the vocab file is downloaded with the models."));
}

TEST_F(VocabularyTest, AVersionsVocabularyIsReadFromItsCacheFolder) {
  temp.write("parakeet-ja/vocab.json", R"(["ja"])");
  // The folder "anything" need not exist: the ja version's file is found in parakeet-ja beside it,
  // under the temporary path.
  EXPECT_EQ(AsrModels::loadVocabulary(temp.path() / "anything", AsrModelVersion::tdtJa), (TokenVocabulary{{0, "ja"}}));
}

TEST_F(VocabularyTest, TheRepairFetchTakesTheVersionsFileFromTheRepositoryTop) {
  quenvoxtests::FakeHub hub;
  hub.addFile("Quenworks/parakeet-0.6b-ja-coreml", "vocab.json", R"(["ja"])");
  hub.addFile("Quenworks/parakeet-tdt-0.6b-v3-coreml", "parakeet_vocab.json", std::string(3000, ' ') + "[]");
  // Each version downloads into its own folder beside the given path. The ja file keeps the name
  // vocab.json, and v3 fetches parakeet_vocab.json. The padded v3 file is 3002 bytes and is logged
  // as 2 KB, so the size is rounded down to whole KB.
  AsrModels::ensureVocabularyDownloaded(AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8, temp.path() / "x");
  AsrModels::ensureVocabularyDownloaded(AsrModelVersion::v3, ParakeetEncoderPrecision::int4, temp.path() / "x");
  EXPECT_EQ(testsupport::readFile(temp.path() / "parakeet-ja/vocab.json"), R"(["ja"])");
  EXPECT_TRUE(fs::exists(temp.path() / "parakeet-tdt-0.6b-v3/parakeet_vocab.json"));
  EXPECT_TRUE(log->logged("Downloaded vocabulary parakeet_vocab.json (2 KB)"));

  // Present: no request at all.
  const auto requests = hub.server.requests().size();
  // The ja file now exists, so this call must reach the hub no more times than before.
  AsrModels::ensureVocabularyDownloaded(AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8, temp.path() / "x");
  EXPECT_EQ(hub.server.requests().size(), requests);

  // Offline the hub refuses, and nothing is left behind.
  testsupport::ScopedSetting offline(ModelHub::offlineMode, ModelHub::setOfflineMode, true);
  EXPECT_TRUE(expectError<DownloadError>(
      [&] { AsrModels::ensureVocabularyDownloaded(AsrModelVersion::v2, ParakeetEncoderPrecision::int8, temp.path() / "x"); }));
  // A refused download leaves no v2 folder behind.
  EXPECT_FALSE(fs::exists(temp.path() / "parakeet-tdt-0.6b-v2"));
}

}  // namespace
}  // namespace quenvox
