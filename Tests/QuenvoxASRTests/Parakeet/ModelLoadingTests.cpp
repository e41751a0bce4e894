/*
 * Checks how AsrModels loads, downloads and verifies model folders against a fake hub that records
 * every request. Covered here: loads from the version's cache folder, the compute units each model
 * gets, the optional CTC head, errors for missing bundles or vocabularies, fetching a precision
 * variant, forced re-download and validity checks. The offline fixture turns the hub's offline
 * mode on for its tests, so anything missing becomes an error, not a fetch.
 */
#include <gtest/gtest.h>

#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/Parakeet/AsrModels.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsError.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLModelConfiguration;
using testsupport::expectError;
using testsupport::readFile;
using testsupport::writeFile;
using P = ParakeetEncoderPrecision;

class AsrModelsLoadingTest : public ::testing::Test {
 protected:
  // A version's cache folder under the root, complete.
  fs::path cacheFolder(AsrModelVersion version, P precision = P::int8) {
    // The folder is named for the version and placed under root(), where load looks for cache
    // folders.
    const fs::path folder = root() / cacheFolderName(version);
    testsupport::writeParakeetModelSet(folder, version, precision);
    return folder;
  }
  // Serves every file of a local folder as the version's repository on the hub.
  void publish(AsrModelVersion version, const fs::path& folder) {
    // Each regular file is served under the version's repository, at its path relative to the
    // folder with forward slashes.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      hub.addFile(rawValue(repo(version)), fs::relative(entry.path(), folder).generic_string(), readFile(entry.path()));
    }
  }
  // Counts recorded hub requests whose path contains the text.
  std::size_t requestsFor(const std::string& text) const {
    std::size_t count = 0;
    for (const auto& request : hub.server.requests()) count += request.path.find(text) != std::string::npos;
    return count;
  }
  fs::path root() const { return temp.path() / "Models"; }

  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory temp;
  testsupport::TemporaryDirectory published;
  testsupport::ScopedLogCapture log;
};

class AsrModelsOfflineTest : public AsrModelsLoadingTest {
 protected:
  // Offline mode is on for every test of this fixture.
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> offline{ModelHub::offlineMode, ModelHub::setOfflineMode,
                                                                       true};
};

TEST_F(AsrModelsOfflineTest, LoadsEveryModelFromTheCacheFolderBesideTheModelsFolder) {
  cacheFolder(AsrModelVersion::v2);
  // root()/other-name holds nothing; the models come from the v2 cache folder beside it, as the
  // bundle path checked below shows.
  const auto models = AsrModels::load(root() / "other-name", std::nullopt, AsrModelVersion::v2);
  ASSERT_TRUE(models.preprocessor && models.encoder && models.decoder && models.joint);
  EXPECT_FALSE(models.ctcHead);
  EXPECT_EQ(models.version, AsrModelVersion::v2);
  EXPECT_EQ(models.vocabulary.size(), 1024u);
  EXPECT_EQ(models.configuration, AsrModels::defaultConfiguration());
  EXPECT_EQ(models.preprocessor->bundlePath(), root() / "parakeet-tdt-0.6b-v2/Preprocessor.mlmodelc");
  // Each model gets its own units: the preprocessor runs on CPU only, the encoder on CPU and
  // neural engine, and the joint gets the default configuration.
  EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(models.joint->configuration(), (MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true}));
  EXPECT_TRUE(log->logged("Loading ASR models from: " + (root() / "other-name").string()));
  EXPECT_TRUE(log->logged("Loaded Preprocessor.mlmodelc with compute units: cpuOnly"));
  EXPECT_TRUE(log->logged("Loaded JointDecision.mlmodelc"));
  EXPECT_TRUE(log->logged("Successfully loaded all ASR models with optimized compute units"));
  // Offline with a complete folder, the hub is never asked.
  EXPECT_TRUE(hub.server.requests().empty());
}

TEST_F(AsrModelsOfflineTest, TheConfigurationAndEncoderUnitsChooseWhereModelsRun) {
  cacheFolder(AsrModelVersion::v3, P::int4);
  const MLModelConfiguration gpu{MLComputeUnits::cpuAndGPU, false};
  // int4 precision selects the EncoderInt4 bundle, and the encoder units override only the
  // encoder; the preprocessor stays on CPU only.
  const auto models = AsrModels::load(root() / "parakeet-tdt-0.6b-v3", gpu, AsrModelVersion::v3, P::int4, MLComputeUnits::all);
  EXPECT_EQ(models.configuration, gpu);
  EXPECT_EQ(models.encoder->bundlePath().filename(), "EncoderInt4.mlmodelc");
  EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::all);
  EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
  // A hub load takes only the compute units of the caller's configuration.
  EXPECT_EQ(models.decoder->configuration(), (MLModelConfiguration{MLComputeUnits::cpuAndGPU, true}));
}

TEST_F(AsrModelsOfflineTest, TheFusedVersionLoadsWithoutEncoderAndWithoutACTCHeadItCannotFetch) {
  cacheFolder(AsrModelVersion::tdtCtc110m);
  // The fused version has no encoder, and its preprocessor runs on CPU and neural engine, not CPU
  // only. Offline, the CTC head's own repository cannot be reached, so that is logged and loading
  // goes on.
  const auto models = AsrModels::load(root() / "parakeet-tdt-ctc-110m", std::nullopt, AsrModelVersion::tdtCtc110m);
  EXPECT_FALSE(models.encoder);
  EXPECT_FALSE(models.ctcHead);
  EXPECT_FALSE(models.usesSplitFrontend());
  EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(log->logged("CTC head model not available: "));
  EXPECT_TRUE(log->logged("parakeet-ctc-110m-coreml"));

  // A CTC head in the version's own folder is taken from there.
  testsupport::writeBrokenBundle(root() / "parakeet-tdt-ctc-110m", "CtcHead.mlmodelc", testsupport::BundleFault::failsToPredict);
  const auto withHead = AsrModels::load(root() / "parakeet-tdt-ctc-110m", std::nullopt, AsrModelVersion::tdtCtc110m);
  ASSERT_TRUE(withHead.ctcHead);
  EXPECT_EQ(withHead.ctcHead->configuration(), (MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, false}));
  EXPECT_TRUE(log->logged("[Beta] Loaded CTC head model from local directory"));

  // One that cannot load is passed over with a warning.
  testsupport::writeBrokenBundle(root() / "parakeet-tdt-ctc-110m", "CtcHead.mlmodelc", testsupport::BundleFault::failsToLoad);
  // In this load a CTC head that fails to load is only warned about; loadLocal, further down,
  // throws in the same case.
  EXPECT_FALSE(AsrModels::load(root() / "parakeet-tdt-ctc-110m", std::nullopt, AsrModelVersion::tdtCtc110m).ctcHead);
  EXPECT_TRUE(log->logged("CTC head model found but failed to load: " +
                          (root() / "parakeet-tdt-ctc-110m/CtcHead.mlmodelc").string()));
}

TEST_F(AsrModelsOfflineTest, AMissingFileEndsInTheHubsOfflineErrorAndAMissingVocabularyInModelNotFound) {
  const auto folder = cacheFolder(AsrModelVersion::tdtJa);
  // Removing one bundle of the tdtJa set leaves a load that would need the hub, and offline that
  // ends in DownloadError modelMissing.
  fs::remove_all(folder / "Jointerv2.mlmodelc");
  const auto missing = expectError<DownloadError>([&] { AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtJa); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), DownloadError::Kind::modelMissing);
  EXPECT_TRUE(log->logged("Offline mode: load failed and re-download blocked. "));

  testsupport::writeParakeetModelSet(folder, AsrModelVersion::tdtJa);
  // tdtJa reads vocab.json, not parakeet_vocab.json; its absence is reported as modelNotFound with
  // the file name and full path.
  fs::remove(folder / "vocab.json");
  const auto noVocabulary =
      expectError<AsrModelsError>([&] { AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtJa); });
  ASSERT_TRUE(noVocabulary);
  EXPECT_EQ(noVocabulary->kind(), AsrModelsError::Kind::modelNotFound);
  EXPECT_EQ(noVocabulary->detail(), "vocab.json");
  EXPECT_EQ(noVocabulary->location(), folder / "vocab.json");
}

TEST_F(AsrModelsLoadingTest, LoadFetchesTheVariantsFilesFromTheHub) {
  testsupport::writeParakeetModelSet(published.path(), AsrModelVersion::v3, P::int8V2);
  publish(AsrModelVersion::v3, published.path());
  // The int8V2 precision fetches its Encoder_v2 bundle from the hub into the version's folder.
  const auto models = AsrModels::load(root() / "parakeet-tdt-0.6b-v3", std::nullopt, AsrModelVersion::v3, P::int8V2);
  EXPECT_EQ(models.encoder->bundlePath(), root() / "parakeet-tdt-0.6b-v3/Encoder_v2.mlmodelc");
  EXPECT_EQ(models.vocabulary.size(), 8192u);
  EXPECT_GT(requestsFor("/resolve/main/Encoder_v2.mlmodelc/"), 0u);
}

TEST_F(AsrModelsLoadingTest, LocalLoadNeedsEveryTokenBeforeTheBlankAndEveryBundle) {
  const fs::path folder = temp.path() / "plain";
  testsupport::writeParakeetModelSet(folder, AsrModelVersion::v2);
  // For v2, 1023 entries leave a gap before the blank, so the set is refused; 1100 entries are
  // accepted.
  writeFile(folder / "parakeet_vocab.json", testsupport::parakeetVocabularyJSON(1023));
  const auto incomplete = expectError<AsrModelsError>([&] { AsrModels::loadLocal(folder, AsrModelVersion::v2); });
  ASSERT_TRUE(incomplete);
  EXPECT_EQ(incomplete->detail(), "Local vocabulary must contain every token before the blank ID");

  writeFile(folder / "parakeet_vocab.json", testsupport::parakeetVocabularyJSON(1100));
  const MLModelConfiguration configuration{MLComputeUnits::cpuAndGPU, true};
  const auto models = AsrModels::loadLocal(folder, AsrModelVersion::v2, configuration, P::int8, MLComputeUnits::all);
  EXPECT_EQ(models.vocabulary.size(), 1100u);
  // Unlike a hub load, a local load gives the caller's configuration to the preprocessor too,
  // keeping only its CPU-only units. The encoder takes the units given, and the joint takes the
  // configuration whole.
  EXPECT_EQ(models.preprocessor->configuration(), (MLModelConfiguration{MLComputeUnits::cpuOnly, true}));
  EXPECT_EQ(models.encoder->configuration(), (MLModelConfiguration{MLComputeUnits::all, true}));
  EXPECT_EQ(models.joint->configuration(), configuration);
  EXPECT_FALSE(models.ctcHead);

  // A CTC head beside the bundles is loaded for any version, and must load.
  testsupport::writeBrokenBundle(folder, "CtcHead.mlmodelc", testsupport::BundleFault::failsToPredict);
  EXPECT_TRUE(AsrModels::loadLocal(folder, AsrModelVersion::v2).ctcHead);
  testsupport::writeBrokenBundle(folder, "CtcHead.mlmodelc", testsupport::BundleFault::failsToLoad);
  EXPECT_TRUE(expectError<platform::MLModelError>([&] { AsrModels::loadLocal(folder, AsrModelVersion::v2); }));
  fs::remove_all(folder / "CtcHead.mlmodelc");

  // A missing required bundle names itself and its full path in the description.
  fs::remove_all(folder / "Decoder.mlmodelc");
  const auto missing = expectError<AsrModelsError>([&] { AsrModels::loadLocal(folder, AsrModelVersion::v2); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->localizedDescription(),
            "ASR model 'Decoder.mlmodelc' not found at: " + (folder / "Decoder.mlmodelc").string());
}

TEST_F(AsrModelsLoadingTest, DownloadLeavesACompleteFolderAndRepairsAMissingVocabulary) {
  const auto folder = cacheFolder(AsrModelVersion::v3);
  // With a complete folder, download returns it unchanged and makes no requests.
  EXPECT_EQ(AsrModels::download(folder, false, AsrModelVersion::v3), folder);
  EXPECT_TRUE(log->logged("ASR models already present at: " + folder.string()));
  EXPECT_TRUE(hub.server.requests().empty());

  fs::remove(folder / "parakeet_vocab.json");
  hub.addFile("Quenworks/parakeet-tdt-0.6b-v3-coreml", "parakeet_vocab.json", testsupport::parakeetVocabularyJSON(8192));
  // Only the missing vocabulary is fetched, in a single request to the v3 repository, and is
  // written into the folder.
  AsrModels::download(folder, false, AsrModelVersion::v3);
  EXPECT_EQ(requestsFor("/Quenworks/parakeet-tdt-0.6b-v3-coreml/resolve/main/parakeet_vocab.json"), 1u);
  EXPECT_EQ(readFile(folder / "parakeet_vocab.json"), testsupport::parakeetVocabularyJSON(8192));
  EXPECT_TRUE(log->logged("Vocabulary parakeet_vocab.json missing after model download; fetching directly"));
  EXPECT_TRUE(log->logged("Successfully downloaded ASR models"));
}

TEST_F(AsrModelsLoadingTest, ForcedDownloadRefetchesEveryBundle) {
  testsupport::writeParakeetModelSet(published.path(), AsrModelVersion::tdtJa);
  publish(AsrModelVersion::tdtJa, published.path());
  const auto folder = cacheFolder(AsrModelVersion::tdtJa);
  writeFile(folder / "stale.txt", "left from an old copy");
  // A forced download clears the folder, so the stale file is gone, and fetches each of the four
  // tdtJa bundles again.
  AsrModels::download(folder, true, AsrModelVersion::tdtJa);
  EXPECT_FALSE(fs::exists(folder / "stale.txt"));
  for (const char* bundle : {"Preprocessor", "Encoder", "Decoderv2", "Jointerv2"}) {
    EXPECT_GT(requestsFor(std::string("/resolve/main/") + bundle + ".mlmodelc/"), 0u) << bundle;
  }
  EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::tdtJa, P::int8));
}

TEST_F(AsrModelsLoadingTest, ForcedDownloadNeverDeletesACallersFolderWithoutRefillingIt) {
  testsupport::writeParakeetModelSet(published.path(), AsrModelVersion::v2);
  publish(AsrModelVersion::v2, published.path());
  const fs::path callers = root() / "my-models";
  writeFile(callers / "notes.txt", "the caller's own file");
  // A forced download into a folder other than the cache folder keeps the caller's file and fills
  // the folder. The version's cache folder also gets the bundles.
  EXPECT_EQ(AsrModels::download(callers, true, AsrModelVersion::v2), callers);
  EXPECT_EQ(readFile(callers / "notes.txt"), "the caller's own file");
  EXPECT_TRUE(AsrModels::modelsExist(callers, AsrModelVersion::v2, P::int8));
  EXPECT_TRUE(fs::exists(root() / "parakeet-tdt-0.6b-v2/Decoder.mlmodelc/coremldata.bin"));
}

TEST_F(AsrModelsLoadingTest, ModelsExistChecksTheRequiredBundlesAndTheVocabulary) {
  const auto folder = cacheFolder(AsrModelVersion::v2);
  EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v2, P::int8));
  // The version named by the path, in any case; v3 when the path names none.
  EXPECT_TRUE(AsrModels::modelsExist(root() / "PARAKEET-TDT-0.6B-V2"));
  // No v3 set exists yet; once the v3 cache folder is written, the same path checks true.
  EXPECT_FALSE(AsrModels::modelsExist(root() / "somewhere"));
  cacheFolder(AsrModelVersion::v3);
  EXPECT_TRUE(AsrModels::modelsExist(root() / "somewhere"));
  // The int4 v3 bundles are not in the v2 folder.
  EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v3, P::int4));

  fs::remove(folder / "parakeet_vocab.json");
  // The bundles alone are not enough: without the vocabulary the set does not exist.
  EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v2, P::int8));
}

TEST_F(AsrModelsLoadingTest, ValidityNeedsTheFilesAndLoadableBundles) {
  // Points XDG_DATA_HOME at the temporary folder, so the default cache directory lies inside it.
  testsupport::ScopedEnvironment data("XDG_DATA_HOME", temp.path().string());
  const auto folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v2);
  testsupport::writeParakeetModelSet(folder, AsrModelVersion::v2);
  EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v2, P::int8));

  // Validity needs the bundles to load: a decoder that fails to load makes the set invalid and is
  // logged by name.
  testsupport::writeBrokenBundle(folder, "Decoder.mlmodelc", testsupport::BundleFault::failsToLoad);
  EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v2, P::int8));
  EXPECT_TRUE(log->logged("Model validation failed: Decoder - broken on purpose"));

  // A missing vocabulary is reported as missing files.
  fs::remove(folder / "parakeet_vocab.json");
  EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v2, P::int8));
  EXPECT_TRUE(log->logged("Model validation failed: model files not found"));
}

}  // namespace
}  // namespace quenvox
