/*
 * Tests the generic Parakeet model loader through four trait structs that name a set's files,
 * blank id and encoder choices. The offline fixture keeps ModelHub offline, so loads, existence
 * checks and downloads work only from files the fixture writes into a temporary Models folder.
 * Only the last test fills a fake hub and downloads. completeFolder writes every bundle both
 * encoder variants need, plus a three-token vocabulary. cacheFolder is the folder named for the
 * repository; loads and forced downloads turn to it when given a folder of another name.
 */
#include <gtest/gtest.h>

#include "Quenvox/ASR/Parakeet/AsrModelsError.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetLanguageModels.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using testsupport::expectError;
using testsupport::readFile;
using testsupport::writeFile;

// The Japanese transducer's files, described for the generic loader.
struct JapaneseSet {
  // Copied into the loaded models' blankId, which LoadsTheSetFromItsFolder reads back.
  static constexpr std::int64_t blankId = 3072;
  static constexpr Repo repo = Repo::parakeetJa;
  // displayName is spliced into the loader's log lines, such as "Loading Parakeet JA models from:
  // ...". loggerCategory names the loader's logger.
  static constexpr std::string_view displayName = "Parakeet JA";
  static constexpr std::string_view loggerCategory = "ParakeetJA";
  static constexpr std::string_view preprocessorFileName = "Preprocessor.mlmodelc";
  static constexpr std::string_view encoderFileName = "Encoder.mlmodelc";
  static constexpr std::string_view decoderFileName = "Decoderv2.mlmodelc";
  static constexpr std::string_view vocabularyFileName = "vocab.json";
  // When set, load fills models.joint from this bundle and modelsExist requires it. JointlessSet
  // clears it to show both effects go away.
  static constexpr std::optional<std::string_view> jointFileName = "Jointerv2.mlmodelc";
  // With no int8 encoder, load takes encoderFileName whatever precision is asked for and logs it
  // as "default".
  static constexpr bool hasInt8Encoder = false;
  static constexpr std::optional<std::string_view> fp32EncoderFileName = std::nullopt;
};
// The same with an int8 encoder and a full-precision one.
struct TwoEncoderSet : JapaneseSet {
  // With both set, the precision flag chooses. true loads Encoder.mlmodelc, logged as int8. false
  // loads EncoderFp32.mlmodelc, logged as fp32. modelsExist accepts either bundle alone.
  static constexpr bool hasInt8Encoder = true;
  static constexpr std::optional<std::string_view> fp32EncoderFileName = "EncoderFp32.mlmodelc";
};
// An int8 encoder and no full-precision one.
struct Int8OnlySet : JapaneseSet {
  // Inherits the empty fp32 name, so a full-precision request still loads Encoder.mlmodelc while
  // the log label says fp32.
  static constexpr bool hasInt8Encoder = true;
};
// No separate joint model.
struct JointlessSet : JapaneseSet {
  static constexpr std::optional<std::string_view> jointFileName = std::nullopt;
};

class ParakeetLanguageModelsTest : public ::testing::Test {
 protected:
  // Every bundle of the Japanese set, a full-precision encoder and a three-token vocabulary.
  fs::path completeFolder(const fs::path& folder) {
    // Writes the tdtJa bundles, including Encoder.mlmodelc, Decoderv2.mlmodelc and
    // Jointerv2.mlmodelc as the traits name them.
    testsupport::writeParakeetModelSet(folder, AsrModelVersion::tdtJa);
    // Written separately so TwoEncoderSet also finds its full-precision encoder.
    testsupport::writeParakeetEncoder(folder, "EncoderFp32.mlmodelc");
    // Array form: each piece's index becomes its id, giving 0 "a", 1 "b", 2 "c".
    writeFile(folder / "vocab.json", R"(["a", "b", "c"])");
    return folder;
  }
  // The folder named for Repo::parakeetJa under Models. Loads from a sibling folder take their
  // bundles from here.
  fs::path cacheFolder() const { return temp.path() / "Models" / "parakeet-ja"; }

  // Records every request, so a test can prove nothing was fetched.
  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory temp;
  testsupport::ScopedLogCapture log;
};

class ParakeetLanguageModelsOfflineTest : public ParakeetLanguageModelsTest {
 protected:
  // Holds ModelHub in offline mode for every derived test, set through setOfflineMode with
  // offlineMode as its getter.
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> offline{ModelHub::offlineMode, ModelHub::setOfflineMode,
                                                                       true};
};

TEST_F(ParakeetLanguageModelsOfflineTest, LoadsTheSetFromItsFolder) {
  const auto folder = completeFolder(cacheFolder());
  const auto models = ParakeetLanguageModels<JapaneseSet>::load(folder);
  // ASSERT ends the test before the dereferences below if any bundle is missing.
  ASSERT_TRUE(models.preprocessor && models.encoder && models.decoder && models.joint);
  EXPECT_EQ(models.encoder->bundlePath(), folder / "Encoder.mlmodelc");
  EXPECT_EQ(models.blankId, 3072);
  EXPECT_EQ(models.vocabulary, (TokenVocabulary{{0, "a"}, {1, "b"}, {2, "c"}}));
  // With no configuration given, the load uses the set's default, whose compute units are CPU plus
  // Neural Engine.
  EXPECT_EQ(models.configuration, ParakeetLanguageModels<JapaneseSet>::defaultConfiguration());
  EXPECT_EQ(models.configuration.computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(log->logged("Loading Parakeet JA models from: " + folder.string()));
  EXPECT_TRUE(log->logged("Loaded preprocessor, encoder (default), decoder, and joint"));
  EXPECT_TRUE(log->logged("Loaded Parakeet JA vocabulary with 3 tokens from " + (folder / "vocab.json").string()));
  EXPECT_TRUE(log->logged("Successfully loaded Parakeet JA models with 3 tokens"));
  EXPECT_EQ(ParakeetLanguageModels<JapaneseSet>::logger().category(), "ParakeetJA");
  EXPECT_EQ(ParakeetLanguageModels<JapaneseSet>::defaultCacheDirectory(),
            MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetJa));
}

TEST_F(ParakeetLanguageModelsOfflineTest, TheEncoderFollowsThePrecisionsTheSetOffers) {
  const auto folder = completeFolder(cacheFolder());
  struct Case {
    const char* name;
    std::function<ParakeetLanguageModelSet()> load;
    const char* encoder;
    const char* label;
  };
  const Case cases[] = {
      {"int8 asked for", [&] { return ParakeetLanguageModels<TwoEncoderSet>::load(folder, true); }, "Encoder.mlmodelc", "int8"},
      {"full precision asked for", [&] { return ParakeetLanguageModels<TwoEncoderSet>::load(folder, false); },
       "EncoderFp32.mlmodelc", "fp32"},
      {"full precision asked for, only int8 offered",
       [&] { return ParakeetLanguageModels<Int8OnlySet>::load(folder, false); }, "Encoder.mlmodelc", "fp32"},
  };
  for (const auto& c : cases) {
    // Cleared per case so each log check sees only that load's summary line.
    log->clear();
    EXPECT_EQ(c.load().encoder->bundlePath(), folder / c.encoder) << c.name;
    EXPECT_TRUE(log->logged(std::string("Loaded preprocessor, encoder (") + c.label + "), decoder, and joint")) << c.name;
  }
  log->clear();
  const auto jointless = ParakeetLanguageModels<JointlessSet>::load(folder);
  EXPECT_FALSE(jointless.joint);
  bool plainLine = false;
  // Compares whole messages, so only a line that stops after "decoder" counts, not one ending "and
  // joint".
  for (const auto& entry : log->systemLog()) plainLine |= entry.message == "Loaded preprocessor, encoder (default), decoder";
  EXPECT_TRUE(plainLine);
}

TEST_F(ParakeetLanguageModelsOfflineTest, TheVocabularyIsAnArrayOrAnObjectOfIds) {
  using Loader = ParakeetLanguageModels<JapaneseSet>;
  // The set's description lets the non-template loader find vocab.json without loading any bundle.
  const auto description = Loader::description();
  // Holds nothing but vocab.json, rewritten for each case.
  const auto folder = temp.path() / "vocabularies";
  struct Case {
    const char* name;
    std::string json;
    std::optional<TokenVocabulary> expected;  // absent: the parse error
  };
  // In the object case, keys "0" and "7" become ids; "x" is skipped, so its piece "b" is dropped.
  const Case cases[] = {
      {"an array", R"(["a", "b", "c"])", TokenVocabulary{{0, "a"}, {1, "b"}, {2, "c"}}},
      {"an object: keys that are not ids are skipped", R"({"0": "a", "x": "b", "7": "c"})",
       TokenVocabulary{{0, "a"}, {7, "c"}}},
      {"a number", "42", std::nullopt},
      {"an array of numbers", "[1, 2]", std::nullopt},
      {"not JSON", "{oops", std::nullopt},
  };
  for (const auto& c : cases) {
    writeFile(folder / "vocab.json", c.json);
    if (c.expected) {
      EXPECT_EQ(ParakeetLanguageModelLoader::loadVocabulary(description, folder), *c.expected) << c.name;
      continue;
    }
    // Every malformed form, even valid JSON of the wrong shape, ends in the same parse message.
    const auto error = expectError<AsrModelsError>([&] { ParakeetLanguageModelLoader::loadVocabulary(description, folder); });
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->localizedDescription(),
              "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format")
        << c.name;
  }
  // A missing file is not a parse error. It reports modelNotFound, with the file name as detail
  // and its full path as location.
  fs::remove(folder / "vocab.json");
  const auto missing = expectError<AsrModelsError>([&] { ParakeetLanguageModelLoader::loadVocabulary(description, folder); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), AsrModelsError::Kind::modelNotFound);
  EXPECT_EQ(missing->detail(), "vocab.json");
  EXPECT_EQ(missing->location(), folder / "vocab.json");
}

TEST_F(ParakeetLanguageModelsOfflineTest, AFolderIsCompleteWithEveryFileALoadNeeds) {
  const auto folder = completeFolder(cacheFolder());
  // TwoEncoderSet counts as complete with either encoder present.
  EXPECT_TRUE(ParakeetLanguageModels<TwoEncoderSet>::modelsExist(folder));
  fs::remove_all(folder / "Encoder.mlmodelc");  // the full-precision encoder alone will do
  EXPECT_TRUE(ParakeetLanguageModels<TwoEncoderSet>::modelsExist(folder));
  // JapaneseSet has no fp32 file name, so without Encoder.mlmodelc it is incomplete.
  EXPECT_FALSE(ParakeetLanguageModels<JapaneseSet>::modelsExist(folder));
  fs::remove_all(folder / "EncoderFp32.mlmodelc");
  EXPECT_FALSE(ParakeetLanguageModels<TwoEncoderSet>::modelsExist(folder));

  const auto other = completeFolder(temp.path() / "complete");
  fs::remove(other / "vocab.json");
  EXPECT_FALSE(ParakeetLanguageModels<JapaneseSet>::modelsExist(other));
  // An empty array restores the file; presence is what counts. The next false comes from the
  // missing joint alone.
  writeFile(other / "vocab.json", "[]");
  fs::remove_all(other / "Jointerv2.mlmodelc");
  EXPECT_FALSE(ParakeetLanguageModels<JapaneseSet>::modelsExist(other));
  EXPECT_TRUE(ParakeetLanguageModels<JointlessSet>::modelsExist(other));
}

TEST_F(ParakeetLanguageModelsOfflineTest, BundlesComeFromTheRepositoryFolderBesideTheOneGiven) {
  completeFolder(cacheFolder());
  // A sibling of cacheFolder that holds only a vocabulary.
  const auto other = temp.path() / "Models" / "my-folder";
  writeFile(other / "vocab.json", R"(["x"])");
  // modelsExist looks only inside the given folder, yet load succeeds. Bundles come from the
  // repository folder beside it, and the vocabulary from the folder given.
  EXPECT_FALSE(ParakeetLanguageModels<JapaneseSet>::modelsExist(other));
  const auto models = ParakeetLanguageModels<JapaneseSet>::load(other);
  EXPECT_EQ(models.decoder->bundlePath(), cacheFolder() / "Decoderv2.mlmodelc");
  EXPECT_EQ(models.vocabulary, (TokenVocabulary{{0, "x"}}));
}

TEST_F(ParakeetLanguageModelsOfflineTest, ACompleteFolderIsNotDownloadedAgain) {
  const auto folder = completeFolder(cacheFolder());
  // Returns the given folder unchanged and, with every file present, makes no hub request.
  EXPECT_EQ(ParakeetLanguageModels<JapaneseSet>::download(folder), folder);
  EXPECT_TRUE(log->logged("Preparing Parakeet JA models at: " + folder.string()));
  EXPECT_TRUE(log->logged("Parakeet JA models already present at: " + folder.string()));
  EXPECT_TRUE(hub.server.requests().empty());
}

TEST_F(ParakeetLanguageModelsTest, DownloadsFromTheHubThenLoads) {
  // Stands in for the published repository. Every regular file is served at its relative path with
  // forward slashes, so the bundle directories are rebuilt on download.
  testsupport::TemporaryDirectory published;
  completeFolder(published.path());
  for (const auto& entry : fs::recursive_directory_iterator(published.path())) {
    if (!entry.is_regular_file()) continue;
    hub.addFile("Quenworks/parakeet-0.6b-ja-coreml", fs::relative(entry.path(), published.path()).generic_string(),
                readFile(entry.path()));
  }
  std::vector<DownloadProgress> progress;
  // false asks for full precision, as it does in load, so the fp32 encoder is the one loaded after
  // the download.
  const auto models = ParakeetLanguageModels<TwoEncoderSet>::downloadAndLoad(
      cacheFolder(), false, std::nullopt, [&](const DownloadProgress& value) { progress.push_back(value); });
  EXPECT_EQ(models.encoder->bundlePath(), cacheFolder() / "EncoderFp32.mlmodelc");
  EXPECT_EQ(models.vocabulary.size(), 3u);
  EXPECT_TRUE(log->logged("Successfully downloaded Parakeet JA models"));
  EXPECT_FALSE(progress.empty());

  // Both encoders on request; a forced download starts from an empty folder.
  writeFile(cacheFolder() / "stale.txt", "left from an old copy");
  ParakeetLanguageModels<TwoEncoderSet>::download(cacheFolder(), true, true, true);
  EXPECT_FALSE(fs::exists(cacheFolder() / "stale.txt"));
  EXPECT_TRUE(fs::exists(cacheFolder() / "Encoder.mlmodelc"));
  EXPECT_TRUE(fs::exists(cacheFolder() / "EncoderFp32.mlmodelc"));
  EXPECT_TRUE(ParakeetLanguageModels<TwoEncoderSet>::modelsExist(cacheFolder()));

  // Forced into a folder of another name: the hub refills the repository folder beside it, so
  // that is the one cleared; the caller's folder and its vocabulary stay.
  const fs::path mine = temp.path() / "Models" / "my-folder";
  // my-folder holds only a vocabulary. The forced download clears the repository folder instead,
  // and mine/vocab.json must read back unchanged.
  writeFile(mine / "vocab.json", R"(["x"])");
  writeFile(cacheFolder() / "stale.txt", "left from an old copy");
  EXPECT_EQ(ParakeetLanguageModels<TwoEncoderSet>::download(mine, true, false, true), mine);
  EXPECT_EQ(readFile(mine / "vocab.json"), R"(["x"])");
  EXPECT_FALSE(fs::exists(cacheFolder() / "stale.txt"));
  EXPECT_EQ(ParakeetLanguageModels<TwoEncoderSet>::load(mine).decoder->bundlePath(),
            cacheFolder() / "Decoderv2.mlmodelc");
}

}  // namespace
}  // namespace quenvox
