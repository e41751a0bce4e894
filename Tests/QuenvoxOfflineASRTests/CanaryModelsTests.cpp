/*
 * Tests how Canary model sets are found, loaded, downloaded and repaired in a per-test data home.
 * The fixture points XDG_DATA_HOME at a temporary directory, so the cache folder is
 * <temp>/Quenvox/Models/canary-1b-v2. It starts with the hub offline and captures the log. Tests
 * that need the network turn offline mode off and serve a published set from a fake hub. Each
 * precision selects its own encoder and decoder bundles, and sets of different precisions can
 * share one folder.
 */
#include <gtest/gtest.h>

#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/Canary/CanaryConfig.hpp"
#include "Quenvox/ASR/Canary/CanaryManager.hpp"
#include "Quenvox/ASR/Canary/CanaryModels.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "QuenvoxOfflineASRTests/CanaryModelDoubles.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using testsupport::expectError;

// The repository the fake hub serves.
constexpr const char* canaryRepo = "Quenworks/canary-1b-v2-coreml";

class CanaryModelsTest : public testing::Test {
 protected:
  // The cache folder the code resolves, given the XDG_DATA_HOME set below.
  fs::path folder() const { return temp.path() / "Quenvox" / "Models" / "canary-1b-v2"; }
  void writeSet(const fs::path& where, CanaryPrecision precision) {
    canarytest::writeCanaryModels(where, precision);
    canarytest::writeCanaryVocabulary(where);
  }
  // The hub serves the precision's set.
  void publish(quenvoxtests::FakeHub& hub, CanaryPrecision precision) {
    // Built outside the cache folder, so publishing leaves the cache untouched.
    writeSet(temp.path() / "published", precision);
    hub.addFolder(canaryRepo, temp.path() / "published");
  }

  testsupport::TemporaryDirectory temp;
  // Declared after `temp`, so the path exists when the variable is set.
  testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", temp.path().string()};
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> offline{ModelHub::offlineMode, ModelHub::setOfflineMode,
                                                                        true};
  testsupport::ScopedLogCapture log;
};

TEST_F(CanaryModelsTest, PrecisionsSelectBundlesAndComputeUnits) {
  struct Case {
    CanaryPrecision precision;
    const char* encoder;
    const char* decoder;
    MLComputeUnits units;
  };
  // int4 and fp16 run the encoder and decoder on CPU and Neural Engine, while int8 runs them on
  // the CPU only. The preprocessor always runs on the CPU, and the projection on CPU and Neural
  // Engine.
  const Case cases[] = {{CanaryPrecision::int4, "EncoderInt4", "DecoderInt4", MLComputeUnits::cpuAndNeuralEngine},
                        {CanaryPrecision::fp16, "Encoder", "Decoder", MLComputeUnits::cpuAndNeuralEngine},
                        {CanaryPrecision::int8, "EncoderInt8", "DecoderInt8", MLComputeUnits::cpuOnly}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoder);
    // Each case adds its set to the same folder.
    writeSet(folder(), c.precision);
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), c.precision));
    // Offline, the set found in the cache is loaded as is.
    const auto models = CanaryModels::downloadAndLoad(c.precision);
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, c.units);
    EXPECT_EQ(models.decoder->configuration().computeUnits, c.units);
    EXPECT_EQ(models.projection->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.encoder->bundlePath().filename(), std::string(c.encoder) + ".mlmodelc");
    EXPECT_EQ(models.decoder->bundlePath().filename(), std::string(c.decoder) + ".mlmodelc");
    EXPECT_EQ(models.tokenizer->piece(20), "\u2581one");
    EXPECT_TRUE(log->logged("Loaded Canary (encoder/decoder: " + std::string(rawValue(c.precision)) + ")"));
  }
  // Raw values are lower case, and parsing them is case-sensitive.
  EXPECT_EQ(canaryPrecisionFromRawValue("INT8"), std::nullopt);
  EXPECT_EQ(canaryPrecisionFromRawValue("int8"), CanaryPrecision::int8);
}

TEST_F(CanaryModelsTest, ASetIsPresentOnlyWhenEveryFileIsReady) {
  writeSet(folder(), CanaryPrecision::fp16);
  EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::fp16));
  // The fp16 files do not make the int8 or int4 sets present.
  EXPECT_FALSE(CanaryModels::modelsExist(folder(), CanaryPrecision::int8));
  EXPECT_FALSE(CanaryModels::modelsExist(folder(), CanaryPrecision::int4));

  // A package loads (compiled each time) but is no ready bundle, and nor is a damaged one.
  fs::rename(folder() / "Encoder.mlmodelc", folder() / "Encoder.mlpackage");
  EXPECT_NO_THROW(CanaryModels::load(folder(), CanaryPrecision::fp16));
  EXPECT_FALSE(CanaryModels::modelsExist(folder(), CanaryPrecision::fp16));
  fs::rename(folder() / "Encoder.mlpackage", folder() / "Encoder.mlmodelc");
  // A compiled bundle without coremldata.bin no longer counts as ready.
  fs::remove(folder() / "Decoder.mlmodelc" / "coremldata.bin");
  EXPECT_FALSE(CanaryModels::modelsExist(folder(), CanaryPrecision::fp16));
}

TEST_F(CanaryModelsTest, LoadFailuresNameWhatIsMissing) {
  writeSet(folder(), CanaryPrecision::int8);
  // A missing bundle is an ASRError that names it; a missing vocabulary is a file error.
  fs::remove_all(folder() / "Projection.mlmodelc");
  const auto error = expectError<ASRError>([&] { CanaryModels::load(folder(), CanaryPrecision::int8); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "ASR processing failed: Canary model not found: Projection");

  writeSet(folder(), CanaryPrecision::int8);
  fs::remove(folder() / "vocab.json");
  EXPECT_THROW(CanaryModels::load(folder(), CanaryPrecision::int8), platform::FileError);
}

TEST_F(CanaryModelsTest, APresentSetIsNotFetched) {
  writeSet(folder(), CanaryPrecision::int8);
  int progressCalls = 0;
  // A set already present returns the folder without any progress callback.
  EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8, false, [&](const DownloadProgress&) { ++progressCalls; }),
            folder());
  EXPECT_EQ(progressCalls, 0);
  EXPECT_TRUE(log->logged("Canary models already present at: " + folder().string()));
  // Offline, a missing set is the hub's error, passed on.
  EXPECT_THROW(CanaryModels::download(CanaryPrecision::fp16), DownloadError);
}

TEST_F(CanaryModelsTest, DownloadsFromTheHubIntoTheSharedFolder) {
  ModelHub::setOfflineMode(false);
  quenvoxtests::FakeHub hub;
  publish(hub, CanaryPrecision::int8);
  // An fp16 set already in the folder survives a non-forced int8 download.
  writeSet(folder(), CanaryPrecision::fp16);
  EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8), folder());
  EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int8));
  EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::fp16));
  EXPECT_TRUE(log->logged("Downloading Canary models (int8) from HuggingFace..."));
  EXPECT_TRUE(log->logged("Successfully downloaded Canary models"));

  // `force` removes every precision of the folder before fetching.
  EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8, true), folder());
  EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int8));
  // Encoder.mlmodelc belongs to the fp16 set, so its absence shows that forcing cleared other
  // precisions too.
  EXPECT_FALSE(fs::exists(folder() / "Encoder.mlmodelc"));
  fs::remove_all(folder());
  // Forcing also works when the folder does not exist.
  EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8, true), folder());
  EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int8));
}

TEST_F(CanaryModelsTest, ADamagedCachedSetIsRepairedOnceButNotOffline) {
  writeSet(folder(), CanaryPrecision::int8);
  // Judged ready (its core data is there), but it cannot load.
  testsupport::writeBrokenBundle(folder(), "DecoderInt8.mlmodelc", testsupport::BundleFault::failsToLoad);
  ASSERT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int8));
  // Offline, the load fails and the cache is kept.
  EXPECT_ANY_THROW(CanaryModels::downloadAndLoad(CanaryPrecision::int8));
  EXPECT_TRUE(fs::exists(folder() / "DecoderInt8.mlmodelc"));  // offline: nothing deleted

  ModelHub::setOfflineMode(false);
  quenvoxtests::FakeHub hub;
  publish(hub, CanaryPrecision::int8);
  // Online, loading the manager deletes the cache, fetches the published set and loads it.
  const auto manager = CanaryManager::load(CanaryPrecision::int8);
  EXPECT_TRUE(log->logged("Deleting cache and re-downloading\u2026"));
  // The default script ends at once, so 100 silent samples give empty text.
  EXPECT_EQ(manager->transcribe(std::vector<float>(100, 0.0f)), "");
}

TEST(CanaryConfigTest, Constants) {
  // Consecutive windows start 192000 samples apart.
  EXPECT_EQ(CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples, 192000);
  // The overlap in seconds and in samples agree at the sample rate.
  EXPECT_EQ(CanaryConfig::chunkOverlapSeconds * CanaryConfig::sampleRate, CanaryConfig::chunkOverlapSamples);
  EXPECT_EQ(std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()),
            (std::vector<std::int32_t>{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13}));
}

}  // namespace
}  // namespace quenvox
