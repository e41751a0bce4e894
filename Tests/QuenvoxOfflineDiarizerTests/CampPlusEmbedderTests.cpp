/*
 * Tests CampPlusEmbedder and CampPlusModels against fake model bundles. The fake preprocessor
 * passes its waveform through, and the fake network writes the first feature it saw into the
 * embedding. Checks cover sample scaling, unit-length output, file input, the dot product over a
 * common length, when bundles count as present, compute units and the error for a missing model. A
 * download fixture publishes the fakes through a FakeHub and points XDG_DATA_HOME at a temporary
 * home. That covers first download, reuse and forced download, plus a damaged cache that fails
 * while offline but loads once back online.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/Speaker/CampPlusEmbedder.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace quenvox {
namespace {

using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using testsupport::arrayFeature;

// The preprocessor passes the scaled waveform on; the network answers [first sample, 1, 0...]
// (or zeros when `silent`), recording the first sample it saw.
struct CampPlusDoubles {
  // The network callback holds a copy of this pointer, so the test can read the value the network
  // saw after embed() returns.
  std::shared_ptr<std::atomic<float>> firstSample = std::make_shared<std::atomic<float>>(0.0f);

  // With `silent` set, the network returns an all-zero embedding. Passing a ".mlpackage" name
  // writes an uncompiled preprocessor package instead of a compiled bundle.
  void write(const std::filesystem::path& folder, bool silent = false, const std::string& preprocessorName =
                                                                           "CamPlusPreprocessor.mlmodelc") const {
    testsupport::writeBundle(folder, preprocessorName, {arrayFeature("waveform", {1, -1})},
                             {arrayFeature("features", {1, -1})}, [](const FunctionModelCall& call) {
                               const auto waveform = call.input("waveform");
                               auto out = MLMultiArray::make(waveform->shape(), platform::MLMultiArrayDataType::float32);
                               MLMultiArray::copyElements(*waveform, *out);
                               return std::map<std::string, MLFeatureValue>{{"features", MLFeatureValue(out)}};
                             });
    // The callback captures the pointer by value, not `this`. At the silent setup the doubles
    // object is a temporary destroyed before any embed() call.
    const auto seen = firstSample;
    testsupport::writeBundle(folder, "CamPlusPlus.mlmodelc", {arrayFeature("feats", {1, -1})},
                             {arrayFeature("embedding", {1, 192})}, [seen, silent](const FunctionModelCall& call) {
                               const auto feats = call.input("feats");
                               seen->store(static_cast<float>(feats->value(0)));
                               auto out = MLMultiArray::make({1, 192}, platform::MLMultiArrayDataType::float32);
                               // With `silent`, the output stays all zeros, which tests how the
                               // embedder handles a zero norm.
                               if (!silent) {
                                 out->setValue(0, feats->value(0));
                                 out->setValue(1, 1.0);
                               }
                               return std::map<std::string, MLFeatureValue>{{"embedding", MLFeatureValue(out)}};
                             });
  }
};

// A sample of 1.0 reaches the network as 32768. The raw embedding is therefore [32768, 1, 0, ...],
// and dividing by its norm gives 32768 / hypot(32768, 1) in slot 0.
TEST(CampPlusEmbedder, GivesUnitLengthPrintsOfScaledSamples) {
  const testsupport::TemporaryDirectory folder;
  const CampPlusDoubles doubles;
  doubles.write(folder.path());
  CampPlusEmbedder embedder(CampPlusModels::load(folder.path()));
  const auto embedding = embedder.embed(std::vector<float>{1.0f, 0.5f});
  EXPECT_EQ(doubles.firstSample->load(), 32768.0f);
  ASSERT_EQ(embedding.size(), CampPlusEmbedder::embeddingDim);
  EXPECT_NEAR(CampPlusEmbedder::cosine(embedding, embedding), 1.0f, 1e-6f);
  EXPECT_NEAR(embedding[0], 32768.0f / std::hypot(32768.0f, 1.0f), 1e-6f);

  // An audio file is converted to 16 kHz mono first.
  const auto wav = folder.write("half.wav", testsupport::wavFile(std::vector<float>(800, 0.5f), 1, 8000));
  EXPECT_EQ(embedder.embed(wav).size(), 192u);
  // Scaled directly, a sample of 0.5 would be 16384. The test only asks for more than half of that
  // after resampling.
  EXPECT_GT(doubles.firstSample->load(), 8192.0f);  // the resampler eases in

  const testsupport::TemporaryDirectory quiet;
  CampPlusDoubles{}.write(quiet.path(), true);
  CampPlusEmbedder silent(CampPlusModels::load(quiet.path()));
  // An all-zero network output comes back as zeros, with no division by a zero norm.
  EXPECT_EQ(silent.embed(std::vector<float>{0.1f}), std::vector<float>(192, 0.0f));
}

// The result is the plain dot product over the shorter length. For {1,2,3} and {1,1,1,...} that is
// 6, not a normalized cosine. An empty side gives 0.
TEST(CampPlusEmbedder, CosineUsesTheCommonLength) {
  EXPECT_EQ(CampPlusEmbedder::cosine({1, 2, 3}, {1, 1, 1, 5, 5}), 6.0f);
  EXPECT_EQ(CampPlusEmbedder::cosine({}, {1}), 0.0f);
  EXPECT_EQ(CampPlusEmbedder::cosine({1}, {}), 0.0f);
}

// modelsExist needs both bundles compiled. load() compiles the package form itself, then runs the
// preprocessor on CPU only and the network on CPU and GPU.
TEST(CampPlusModels, JudgesBundlesByReadinessAndCompilesPackages) {
  const testsupport::TemporaryDirectory folder;
  const CampPlusDoubles doubles;
  doubles.write(folder.path(), false, "CamPlusPreprocessor.mlpackage");
  EXPECT_FALSE(CampPlusModels::modelsExist(folder.path()));  // only the network is compiled
  const auto models = CampPlusModels::load(folder.path());
  EXPECT_EQ(models.preprocessor->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.model->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);

  doubles.write(folder.path());
  EXPECT_TRUE(CampPlusModels::modelsExist(folder.path()));
  // A bundle left without its model data (a broken-off download) does not count as present.
  std::filesystem::remove(folder.path() / "CamPlusPlus.mlmodelc" / "coremldata.bin");
  EXPECT_FALSE(CampPlusModels::modelsExist(folder.path()));

  const testsupport::TemporaryDirectory empty;
  // In an empty folder, load() reports the preprocessor as the missing model.
  const auto error = testsupport::expectError<ASRError>([&] { CampPlusModels::load(empty.path()); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "ASR processing failed: CAM++ model not found: CamPlusPreprocessor");
}

// SetUp publishes the fakes under the repository id before each test. home_ is declared before
// dataHome_, so the directory exists when the environment variable is set to it.
class CampPlusDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doubles_.write(published_.path());
    hub_.addFolder("Quenworks/campplus-coreml", published_.path());
  }
  std::filesystem::path folder() const { return CampPlusModels::modelsRootDirectory() / "campplus"; }

  testsupport::TemporaryDirectory home_;
  testsupport::ScopedEnvironment dataHome_{"XDG_DATA_HOME", home_.path().string()};
  testsupport::TemporaryDirectory published_;
  CampPlusDoubles doubles_;
  quenvoxtests::FakeHub hub_;
};

// A second plain download() only logs the existing folder. download(true) fetches again even
// though the models are present.
TEST_F(CampPlusDownloadTest, DownloadsWhatIsMissingAndKeepsWhatIsReady) {
  testsupport::ScopedLogCapture log;
  EXPECT_EQ(CampPlusModels::download(), folder());
  EXPECT_TRUE(CampPlusModels::modelsExist(folder()));
  EXPECT_TRUE(log->logged("Downloading CAM++ models from HuggingFace..."));
  log->clear();
  EXPECT_EQ(CampPlusModels::download(), folder());
  EXPECT_TRUE(log->logged("CAM++ models already present at: " + folder().string()));
  EXPECT_FALSE(log->logged("Downloading CAM++ models"));
  CampPlusModels::download(true);
  EXPECT_TRUE(log->logged("Downloading CAM++ models from HuggingFace..."));
  auto embedder = CampPlusEmbedder::load();
  EXPECT_EQ(embedder.embed(std::vector<float>{0.25f}).size(), 192u);
}

// After the manifest is overwritten, coremldata.bin still exists, so the cache counts as present
// but fails to load. In offline mode nothing can be fetched and the call throws. Once the offline
// setting is restored at the end of the scope, downloadAndLoad() loads a working model.
TEST_F(CampPlusDownloadTest, ADamagedCacheIsRepairedOnceButNotOffline) {
  CampPlusModels::download();
  // Damage the network's manifest while its model data stays: judged ready, fails to load.
  testsupport::writeFile(folder() / "CamPlusPlus.mlmodelc" / "manifest.json", "not json");
  {
    const testsupport::ScopedSetting offline(ModelHub::offlineMode, ModelHub::setOfflineMode, true);
    EXPECT_THROW(CampPlusModels::downloadAndLoad(), std::exception);
  }
  const auto models = CampPlusModels::downloadAndLoad();
  EXPECT_TRUE(models.model);
}

}  // namespace
}  // namespace quenvox
