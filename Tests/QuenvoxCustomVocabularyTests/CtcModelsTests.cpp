/*
 * Tests the CtcModelVariant names and CtcModels' cache, download and load paths against model
 * doubles written into a temporary folder. CtcModelsTest points XDG_DATA_HOME into that folder,
 * turns the hub offline and captures the log, so every default cache path and message can be
 * checked. CtcModelsDownloadTest turns the hub back on and serves both bundles, vocab.json and
 * tokenizer.json from a local fake hub. Tests build a folder with writeFolder and call download,
 * load or loadDirect. They then check the returned paths, the loaded vocabulary, the files left on
 * disk, the errors thrown and the logged lines.
 */
#include <gtest/gtest.h>

#include "Platform/Core/JSONError.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "QuenvoxCustomVocabularyTests/CtcModelDoubles.hpp"
#include "QuenvoxCustomVocabularyTests/TokenizerFixtures.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using testsupport::expectError;
using testsupport::readFile;
using testsupport::writeFile;

// Equals the folder name of the ctc110m repository, as the first test checks, so defaultFolder and
// the cache-clearing tests point where the hub fills.
const std::string cacheFolder = "parakeet-ctc-110m-coreml";

TEST(CtcModelVariant, RawValuesNamesAndRepositories) {
  EXPECT_EQ(allCtcModelVariants(), (std::vector<CtcModelVariant>{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b}));
  EXPECT_EQ(ctcModelVariantFromRawValue("ctc110m"), CtcModelVariant::ctc110m);
  EXPECT_EQ(ctcModelVariantFromRawValue("ctc06b"), CtcModelVariant::ctc06b);
  // Raw values match case-sensitively: "CTC110M" yields no variant.
  EXPECT_EQ(ctcModelVariantFromRawValue("CTC110M"), std::nullopt);
  EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
  EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
  EXPECT_EQ(folderName(repo(CtcModelVariant::ctc110m)), "parakeet-ctc-110m-coreml");
  EXPECT_EQ(folderName(repo(CtcModelVariant::ctc06b)), "parakeet-ctc-0.6b-coreml");
}

// A model cache under a temporary application-support folder, with the hub offline.
class CtcModelsTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME points at temp/data, so this is where defaultCacheDirectory resolves for
  // ctc110m, as the next test confirms.
  fs::path defaultFolder() const { return temp.path() / "data/Quenvox/Models" / cacheFolder; }
  // A complete model folder of doubles.
  void writeFolder(const fs::path& folder, std::int64_t vocabularySize = 4) {
    // The doubles use the default spec, and no tokenizer.json is written.
    quenvoxtests::writeCtcModels(folder);
    quenvoxtests::writeCtcVocabulary(folder, vocabularySize);
  }
  // Collects captured system-log messages of one category in order; an empty result shows that
  // category logged nothing.
  std::vector<std::string> messages(const std::string& category) const {
    std::vector<std::string> result;
    for (const auto& entry : log->systemLog()) {
      if (entry.category == category) result.push_back(entry.message);
    }
    return result;
  }

  // Members initialize in declaration order, so temp exists before data reads its path. They are
  // destroyed in reverse, so the log capture, offline setting and environment are released before
  // the temporary folder goes.
  testsupport::TemporaryDirectory temp;
  testsupport::ScopedEnvironment data{"XDG_DATA_HOME", (temp.path() / "data").string()};
  using OfflineSetting = testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool>;
  // Offline unless a test serves the hub.
  std::optional<OfflineSetting> offline{std::in_place, ModelHub::offlineMode, ModelHub::setOfflineMode, true};
  testsupport::ScopedLogCapture log;
};

TEST_F(CtcModelsTest, DefaultsAndPresence) {
  EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), defaultFolder());
  EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b).filename(), "parakeet-ctc-0.6b-coreml");
  EXPECT_EQ(CtcModels::defaultConfiguration(),
            (platform::MLModelConfiguration{platform::MLComputeUnits::cpuAndNeuralEngine, true}));

  const fs::path folder = temp.path() / "models";
  EXPECT_FALSE(CtcModels::modelsExist(folder));
  writeFolder(folder);
  // Presence depends on the two bundles: the double folder has no tokenizer.json yet counts as
  // present, and losing the encoder bundle makes it absent.
  EXPECT_TRUE(CtcModels::modelsExist(folder)) << "the tokenizer is not needed";
  fs::remove_all(folder / "AudioEncoder.mlmodelc");
  EXPECT_FALSE(CtcModels::modelsExist(folder));
}

TEST_F(CtcModelsTest, ACompleteFolderIsNotDownloadedAgain) {
  writeFolder(defaultFolder());
  // With the hub offline, success here shows that a complete cache returns the folder without any
  // fetch; the empty DownloadUtils log confirms it.
  EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m), defaultFolder());
  EXPECT_TRUE(log->logged("Preparing CTC models (Parakeet CTC 110M (hybrid)) at: " + defaultFolder().string()));
  EXPECT_TRUE(log->logged("CTC models already present at: " + defaultFolder().string()));
  EXPECT_TRUE(messages("DownloadUtils").empty()) << "the hub is not asked";
}

TEST_F(CtcModelsTest, LoadsThroughTheHubFromTheCache) {
  // 1025 entries give ids 0 through 1024.
  writeFolder(defaultFolder(), 1025);
  const auto models = CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m);
  EXPECT_EQ(models.vocabulary.size(), 1025u);
  EXPECT_EQ(models.vocabulary.at(7), "\u2581a7");
  EXPECT_EQ(models.variant, CtcModelVariant::ctc110m);
  EXPECT_EQ(models.configuration, CtcModels::defaultConfiguration());
  EXPECT_EQ(models.melSpectrogram->bundlePath(), defaultFolder() / "MelSpectrogram.mlmodelc");
  EXPECT_EQ(&models.model(CtcModelRole::encoder), models.encoder.get());
  EXPECT_TRUE(log->logged("Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));
  EXPECT_TRUE(log->logged("Loaded CTC vocabulary with 1025 tokens from " + (defaultFolder() / "vocab.json").string()));

  // The loaded models drive a spotter with the vocabulary's size as blank.
  const CtcKeywordSpotter spotter(models, static_cast<std::int64_t>(models.vocabulary.size()));
  EXPECT_EQ(spotter.blankId(), 1025);
}

TEST_F(CtcModelsTest, VocabularyKeysAreDecimalIntegers) {
  writeFolder(defaultFolder());
  // Keys parse as signed decimal integers: "+8" becomes 8 and "-2" stays -2, while "seven", a
  // leading space and "1.0" are dropped without failing the load.
  writeFile(defaultFolder() / "vocab.json", R"({"7": "a", "+8": "b", "-2": "c", "seven": "d", " 9": "e", "1.0": "f"})");
  const auto models = CtcModels::load(defaultFolder(), CtcModelVariant::ctc110m);
  EXPECT_EQ(models.vocabulary, (std::map<std::int64_t, std::string>{{-2, "c"}, {7, "a"}, {8, "b"}}));
  // "7", "+7" and "007" all parse to 7, so three keys collapse to one entry.
  writeFile(defaultFolder() / "vocab.json", R"({"7": "a", "+7": "b", "007": "c"})");
  EXPECT_EQ(CtcModels::load(defaultFolder(), CtcModelVariant::ctc110m).vocabulary.size(), 1u);
}

// A vocabulary of another shape used to load as an empty table, which made the spotter's blank
// id 0 and scored token 0 as silence; the load now fails and names the file.
TEST_F(CtcModelsTest, AVocabularyWithoutEntriesFailsTheLoad) {
  writeFolder(defaultFolder());
  // Each of these fails both load and loadDirect with an AsrModelsError whose message holds the
  // file path: a JSON array, an empty object, a non-string value beside a valid entry, and an
  // object with no integer keys.
  for (const char* vocabulary : {"[\"a\", \"b\"]", "{}", R"({"0": "a", "1": 2})", R"({"x": "a"})"}) {
    writeFile(defaultFolder() / "vocab.json", vocabulary);
    const auto error = expectError<AsrModelsError>([&] { CtcModels::load(defaultFolder(), CtcModelVariant::ctc110m); });
    ASSERT_TRUE(error) << vocabulary;
    EXPECT_NE(error->localizedDescription().find((defaultFolder() / "vocab.json").string()), std::string::npos);
    EXPECT_TRUE(expectError<AsrModelsError>([&] { CtcModels::loadDirect(defaultFolder(), CtcModelVariant::ctc110m); }));
  }
  // Malformed JSON instead surfaces as the parser's JSONError, not as an AsrModelsError.
  writeFile(defaultFolder() / "vocab.json", "{\"0\": ");
  EXPECT_TRUE(expectError<platform::JSONError>([&] { CtcModels::load(defaultFolder(), CtcModelVariant::ctc110m); }));
  fs::remove(defaultFolder() / "vocab.json");
  // A missing vocab.json is reported under its file name, with the full path.
  const auto missing = expectError<AsrModelsError>([&] { CtcModels::loadDirect(defaultFolder(), CtcModelVariant::ctc110m); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->localizedDescription(),
            "ASR model 'vocab.json' not found at: " + (defaultFolder() / "vocab.json").string());
}

TEST_F(CtcModelsTest, OfflineLoadOfAnIncompleteCacheFailsAndKeepsIt) {
  // Only the bundles are written and the encoder bundle is then removed, so the cache is
  // incomplete.
  quenvoxtests::writeCtcModels(defaultFolder());
  fs::remove_all(defaultFolder() / "AudioEncoder.mlmodelc");
  writeFile(defaultFolder() / "keep.txt", "kept");
  // Offline, load cannot re-download, so it throws a DownloadError of kind modelMissing. The
  // folder, including the unrelated keep.txt, is left in place.
  const auto error = expectError<DownloadError>([&] { CtcModels::load(defaultFolder(), CtcModelVariant::ctc110m); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DownloadError::Kind::modelMissing);
  EXPECT_TRUE(log->logged("Offline mode: load failed and re-download blocked. "));
  EXPECT_EQ(readFile(defaultFolder() / "keep.txt"), "kept");
}

TEST_F(CtcModelsTest, DirectLoadNamesTheMissingBundle) {
  const fs::path folder = temp.path() / "direct";
  writeFolder(folder);
  // The variant is stored as passed, even though the folder holds the same doubles used for
  // ctc110m elsewhere.
  const auto models = CtcModels::loadDirect(folder, CtcModelVariant::ctc06b);
  EXPECT_EQ(models.variant, CtcModelVariant::ctc06b);
  EXPECT_EQ(models.vocabulary.size(), 4u);
  EXPECT_TRUE(log->logged("Loaded MelSpectrogram directly from: " + (folder / "MelSpectrogram.mlmodelc").string()));
  EXPECT_TRUE(log->logged("CTC models loaded with computeUnits: cpuAndNeuralEngine"));
  EXPECT_TRUE(log->logged("Successfully loaded CTC models directly (4 vocab tokens)"));

  fs::remove_all(folder / "AudioEncoder.mlmodelc");
  // The error names the model without its .mlmodelc extension but gives the path with it.
  const auto error = expectError<AsrModelsError>([&] { CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(),
            "ASR model 'AudioEncoder' not found at: " + (folder / "AudioEncoder.mlmodelc").string());
}

TEST_F(CtcModelsTest, ABundleThatDoesNotLoadIsCompiledAndTriedOnce) {
  const fs::path folder = temp.path() / "direct";
  writeFolder(folder);
  // A bundle that fails to load makes loadDirect log a compilation attempt, and the call still
  // ends in MLModelError.
  testsupport::writeBrokenBundle(folder, "AudioEncoder.mlmodelc", testsupport::BundleFault::failsToLoad);
  EXPECT_TRUE(expectError<platform::MLModelError>([&] { CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); }));
  EXPECT_TRUE(log->logged("Direct load failed, attempting compilation..."));
  // A malformed manifest surfaces with the code invalidBundle.
  testsupport::writeBrokenBundle(folder, "AudioEncoder.mlmodelc", testsupport::BundleFault::malformedManifest);
  const auto compile = expectError<platform::MLModelError>([&] { CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); });
  ASSERT_TRUE(compile);
  EXPECT_EQ(compile->code(), platform::MLModelError::Code::invalidBundle);
}

// A forced download used to delete the caller's folder while the hub filled the cache folder
// beside it, so a folder of another name was lost for good. Now the folder the hub fills is
// cleared and the caller's folder stays.
TEST_F(CtcModelsTest, AForcedDownloadNeverDeletesTheCallersFolder) {
  // custom and the cache folder are siblings under root, so a forced download for custom acts on
  // the cache folder beside it.
  const fs::path custom = temp.path() / "root/custom";
  writeFolder(custom);
  writeFolder(temp.path() / "root" / cacheFolder);
  // Offline, the forced download clears the cache folder and then cannot refill it, so the cache
  // folder is gone while custom keeps both bundles.
  EXPECT_TRUE(expectError<DownloadError>([&] { CtcModels::download(custom, CtcModelVariant::ctc110m, true); }))
      << "offline: nothing can refill the cleared cache folder";
  EXPECT_TRUE(CtcModels::modelsExist(custom));
  EXPECT_FALSE(fs::exists(temp.path() / "root" / cacheFolder));
}

// The hub on a local server, serving doubles of the two models and both side files.
class CtcModelsDownloadTest : public CtcModelsTest {
 protected:
  CtcModelsDownloadTest() {
    // The offline setting is destroyed before the online one is made, so the two never coexist.
    offline.reset();
    offline.emplace(ModelHub::offlineMode, ModelHub::setOfflineMode, false);
    const fs::path source = temp.path() / "served";
    quenvoxtests::writeCtcModels(source);
    // Each served bundle holds only coremldata.bin and manifest.json, copied from doubles written
    // under served.
    for (const char* bundle : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}) {
      for (const char* file : {"coremldata.bin", "manifest.json"}) {
        hub.addFile(repository, std::string(bundle) + "/" + file, readFile(source / bundle / file));
      }
    }
    // A two-entry vocabulary tells freshly fetched files apart from the one-entry stale vocab.json
    // that tests write over it.
    hub.addFile(repository, "vocab.json", R"({"0": "fresh", "1": "vocabulary"})");
    quenvoxtests::writeTokenizer(source, quenvoxtests::letterTokenizer());
    hub.addFile(repository, "tokenizer.json", readFile(source / "tokenizer.json"));
    // Served but never fetched by a download, so its absence shows that downloads pick their
    // files.
    hub.addFile(repository, "README.md", "not fetched");
  }
  // Counts requests whose path contains /resolve/, so a rise in the count shows a file fetch
  // happened.
  std::size_t fileRequests() const {
    std::size_t count = 0;
    for (const auto& request : hub.server.requests()) count += request.path.find("/resolve/") != std::string::npos;
    return count;
  }

  // Its folder name equals cacheFolder, so downloads fill defaultFolder.
  const std::string repository = "Quenworks/parakeet-ctc-110m-coreml";
  quenvoxtests::FakeHub hub;
};

TEST_F(CtcModelsDownloadTest, DownloadsMissingModelsAndForcedDownloadsFetchAgain) {
  EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m), defaultFolder());
  EXPECT_TRUE(CtcModels::modelsExist(defaultFolder()));
  EXPECT_TRUE(fs::exists(defaultFolder() / "tokenizer.json"));
  EXPECT_FALSE(fs::exists(defaultFolder() / "README.md"));
  EXPECT_TRUE(log->logged("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));

  // Fetch count after the first download, the baseline for both later checks.
  const auto before = fileRequests();
  writeFile(defaultFolder() / "vocab.json", R"({"0": "stale"})");
  CtcModels::download(std::nullopt, CtcModelVariant::ctc110m);
  // Without force, a complete folder is returned as is, so no file is fetched and the stale
  // vocab.json survives.
  EXPECT_EQ(fileRequests(), before) << "present files are not fetched";
  EXPECT_EQ(readFile(defaultFolder() / "vocab.json"), R"({"0": "stale"})");

  // A forced download fetches again and replaces the stale vocabulary.
  CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, true);
  EXPECT_GT(fileRequests(), before);
  EXPECT_EQ(readFile(defaultFolder() / "vocab.json"), R"({"0": "fresh", "1": "vocabulary"})");

  // A caller's folder of another name: the cache folder beside it is cleared and refilled.
  const fs::path custom = defaultFolder().parent_path() / "custom";
  writeFile(custom / "mine.txt", "mine");
  writeFile(defaultFolder() / "vocab.json", R"({"0": "stale"})");
  // Forced for custom, download returns custom untouched, with mine.txt still there. The cache
  // folder beside it is cleared and refetched, as the fresh vocab.json there shows.
  EXPECT_EQ(CtcModels::download(custom, CtcModelVariant::ctc110m, true), custom);
  EXPECT_EQ(readFile(custom / "mine.txt"), "mine");
  EXPECT_EQ(readFile(defaultFolder() / "vocab.json"), R"({"0": "fresh", "1": "vocabulary"})");
}

TEST_F(CtcModelsDownloadTest, VocabularyFilesLoadWithTheTokenizersIds) {
  const auto file = temp.write("terms.json", R"({"terms": [
      {"text": "ab", "tokenIds": [9, 9], "ctcTokenIds": [1], "aliases": ["ay bee"], "minSimilarity": 0.7},
      {"text": "cd"}]})");
  // The cache starts empty, so this downloads through the served hub. tokenIds from the file come
  // back empty, and ctcTokenIds are replaced by the tokenizer's ids.
  const auto loaded = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
  ASSERT_EQ(loaded.vocab.terms.size(), 2u);
  // letterTokenizer: "▁ab" merges "▁a" first and keeps "b"; "▁cd" gives "▁" and "cd".
  EXPECT_EQ(loaded.vocab.terms[0].ctcTokenIds(), (std::vector<std::int64_t>{100, 3}));
  EXPECT_EQ(loaded.vocab.terms[0].tokenIds(), std::nullopt);
  EXPECT_EQ(loaded.vocab.terms[0].aliases(), (std::vector<std::string>{"ay bee"}));
  EXPECT_EQ(loaded.vocab.terms[0].minSimilarity(), 0.7f);
  EXPECT_EQ(loaded.vocab.terms[1].ctcTokenIds(), (std::vector<std::int64_t>{1, 103}));
  // The models carry the served two-entry vocab.json.
  EXPECT_EQ(loaded.models.vocabulary.size(), 2u);
}

}  // namespace
}  // namespace quenvox
