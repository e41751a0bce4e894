// The frame-level detector's window inference and loading, over the model double.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/VAD/VadError.hpp"
#include "Quenvox/VAD/VadManager.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavBuilder.hpp"
#include "VadModelDoubles.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using testsupport::expectError;

// Builds a VadManager over the model double, loaded from a bundle under a temporary folder, and
// captures logs so tests can check log lines.
class VadManagerTest : public ::testing::Test {
 protected:
  VadManager manager(const vadtest::VadDoubleOptions& options = {}, VadConfig config = {}) {
    return VadManager(config, vadtest::loadVadDouble(temp.path() / "bundles", options));
  }
  testsupport::TemporaryDirectory temp;
  testsupport::ScopedLogCapture log;
};

TEST_F(VadManagerTest, AWindowIsNormalisedToExactly4096Samples) {
  auto vad = manager();
  // 100 samples ending in 0.25 run as 4096 samples whose last 3996 are 0.25.
  std::vector<float> shortChunk(100, 0.5f);
  shortChunk.back() = 0.25f;
  const auto extended = vad.processChunk(shortChunk);
  EXPECT_FLOAT_EQ(extended.probability, 0.5f);
  // The context passed on is the window's last 64 samples.
  EXPECT_EQ(extended.outputState.context, std::vector<float>(64, 0.25f));
  // The double echoes the window's last 64 samples in the cell state's second half.
  EXPECT_EQ(std::vector<float>(extended.outputState.cellState.begin() + 64, extended.outputState.cellState.end()),
            std::vector<float>(64, 0.25f));

  // 5000 samples use only their first 4096.
  std::vector<float> longChunk(5000, 0.9f);
  std::fill(longChunk.begin() + 4096, longChunk.end(), 0.1f);
  // Samples from 4096 on are dropped, so the context comes from samples 4032 to 4095, all 0.9.
  EXPECT_EQ(vad.processChunk(longChunk).outputState.context, std::vector<float>(64, 0.9f));

  // An empty window is silence.
  const auto empty = vad.processChunk({});
  EXPECT_EQ(empty.probability, 0.0f);
  EXPECT_EQ(empty.outputState.context, std::vector<float>(64, 0.0f));
}

TEST_F(VadManagerTest, StateIsCarriedThroughTheModel) {
  // With threshold 0.5 the first window is voiced and the second is not. The double's hidden state
  // grows by 1 per call, which shows that the state passed in is used.
  auto vad = manager(vadtest::VadDoubleOptions{}, VadConfig{.defaultThreshold = 0.5f});
  const auto first = vad.processChunk(std::vector<float>(4096, 0.75f));
  EXPECT_TRUE(first.isVoiceActive);
  EXPECT_EQ(first.outputState.hiddenState, std::vector<float>(128, 1.0f));
  EXPECT_GE(first.processingTime, 0.0);

  // The previous window's last 64 samples are the context the model sees next.
  const auto second = vad.processChunk(std::vector<float>(4096, 0.25f), first.outputState);
  EXPECT_FALSE(second.isVoiceActive);
  EXPECT_EQ(second.outputState.hiddenState, std::vector<float>(128, 2.0f));
  // The double puts the context it was given in the first half of the cell state, here the first
  // window's last samples.
  EXPECT_EQ(std::vector<float>(second.outputState.cellState.begin(), second.outputState.cellState.begin() + 64),
            std::vector<float>(64, 0.75f));

  // Short states leave zeros, long ones are cut; a short context fills the front only.
  VadState odd{std::vector<float>(10, 5.0f), std::vector<float>(300, 1.0f), std::vector<float>(3, 0.5f)};
  const auto third = vad.processChunk(std::vector<float>(4096, 0.1f), odd);
  std::vector<float> hidden(128, 1.0f);
  std::fill(hidden.begin(), hidden.begin() + 10, 6.0f);
  // Ten hidden values of 5 become 6, and the 118 padded zeros become 1, because the double adds 1
  // to each.
  EXPECT_EQ(third.outputState.hiddenState, hidden);
  std::vector<float> seenContext(64, 0.0f);
  std::fill(seenContext.begin(), seenContext.begin() + 3, 0.5f);
  EXPECT_EQ(std::vector<float>(third.outputState.cellState.begin(), third.outputState.cellState.begin() + 64),
            seenContext);
}

TEST_F(VadManagerTest, WholeAudioRunsWindowByWindow) {
  auto vad = manager();
  // 8193 samples: two whole windows and one sample extended to a third.
  const std::vector<float> probabilities{0.2f, 0.4f, 0.6f};
  // One sample past two windows: 8193 samples give three results, and hidden values 1, 2 and 3
  // show each window gets the previous window's state.
  const auto results = vad.process(vadtest::scriptedAudio(probabilities, 1));
  ASSERT_EQ(results.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(results[i].probability, probabilities[i]);
    EXPECT_EQ(results[i].outputState.hiddenState[0], static_cast<float>(i + 1));
  }
  // The last window is padded from its one real sample, so its context is all 0.6.
  EXPECT_EQ(results[2].outputState.context, std::vector<float>(64, 0.6f));
  // Empty audio runs no window.
  EXPECT_TRUE(vad.process(std::span<const float>{}).empty());
}

TEST_F(VadManagerTest, AudioFilesAndBuffersAreConvertedFirst) {
  auto vad = manager();
  // A 48 kHz stereo file of a constant: about 6000 samples at 16 kHz, two windows.
  const std::vector<std::int16_t> samples(2 * 18000, 16384);
  const auto file = temp.write("constant.wav", testsupport::WavBuilder().format(1, 2, 48000, 16).data(samples).bytes());
  const auto results = vad.process(file);
  ASSERT_EQ(results.size(), 2u);
  // Each channel holds 16384, half of int16 full scale, hence a probability near 0.5.
  EXPECT_NEAR(results[1].probability, 0.5f, 0.01f);

  // 5000 mono float samples at 16 kHz split into windows of 4096 and 904 samples.
  auto buffer = *platform::AudioPCMBuffer::make(*platform::AudioFormat::make(platform::AudioCommonFormat::pcmFormatFloat32, 16000, 1, false), 5000);
  buffer.setChannelFromFloat(0, std::vector<float>(5000, 0.3f));
  buffer.setFrameLength(5000);
  const auto fromBuffer = vad.process(buffer);
  ASSERT_EQ(fromBuffer.size(), 2u);
  EXPECT_FLOAT_EQ(fromBuffer[1].probability, 0.3f);
}

TEST_F(VadManagerTest, SamplesThatAreNotFiniteCountAsSilence) {
  auto vad = manager();
  std::vector<float> chunk(4096, std::numeric_limits<float>::quiet_NaN());
  // Every sample is NaN or infinite and all are read as 0, which gives probability 0 and an
  // all-zero context.
  chunk[4095] = std::numeric_limits<float>::infinity();
  const auto result = vad.processChunk(chunk);
  EXPECT_EQ(result.probability, 0.0f);
  EXPECT_EQ(result.outputState.context, std::vector<float>(64, 0.0f));
  // The next window is read normally: no poisoned context.
  EXPECT_FLOAT_EQ(vad.processChunk(std::vector<float>(4096, 0.9f), result.outputState).probability, 0.9f);
}

TEST_F(VadManagerTest, OutputsAreFoundByNameContainmentInAnyCase) {
  // The three outputs sit inside longer names in mixed letter case and are still matched.
  auto vad = manager({.probabilityOutput = "model/vad_output_0", .hiddenStateOutput = "New_Hidden_State_1",
                      .cellStateOutput = "NEW_CELL_STATE"});
  EXPECT_FLOAT_EQ(vad.processChunk(std::vector<float>(4096, 0.4f)).probability, 0.4f);
}

TEST_F(VadManagerTest, MissingOrShortOutputsAreProcessingFailures) {
  struct Case {
    vadtest::VadDoubleOptions options;
    std::string message;
    std::string logLine;
  };
  // The first three cases rename one output so no name matches. The last leaves the state outputs
  // 64 values long, below the 128 the manager reads.
  const Case cases[] = {
      {{.probabilityOutput = "speech"}, "No VAD output", "No vad output found"},
      {{.hiddenStateOutput = "h"}, "No new hidden state output", "No new hidden state output found"},
      {{.cellStateOutput = "c"}, "No new cell state output", "No new cell state output found"},
      // Fewer than 128 state values were read past the end of the output.
      {{.stateValues = 64}, "New hidden state output holds 64 values, expected at least 128", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // A separate folder per case keeps each case's bundle apart.
    VadManager vad(VadConfig{}, vadtest::loadVadDouble(temp.path() / std::to_string(i), c.options));
    const auto error = expectError<VadError>([&] { vad.processChunk(std::vector<float>(4096, 0.5f)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), VadError::Kind::modelProcessingFailed);
    EXPECT_EQ(error->message(), c.message);
    if (!c.logLine.empty()) {
      EXPECT_TRUE(log->logged(c.logLine)) << c.logLine;
    }
  }
}

TEST_F(VadManagerTest, PredictionFailuresAndMissingModels) {
  const auto broken = testsupport::writeBrokenBundle(temp.path(), "broken.mlmodelc", testsupport::BundleFault::failsToPredict);
  // This bundle loads, but every prediction fails, which surfaces as a processing failure and a
  // log line.
  VadManager failing(VadConfig{}, platform::MLModel::load(broken));
  const auto error = expectError<VadError>([&] { failing.processChunk(std::vector<float>(4096, 0.5f)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), VadError::Kind::modelProcessingFailed);
  EXPECT_TRUE(log->logged("Model processing failed: "));

  // An error in any window ends the whole run.
  EXPECT_THROW(failing.process(std::vector<float>(10000, 0.5f)), VadError);

  // A manager without a model reports itself unavailable and refuses windows with notInitialized.
  VadManager empty(VadConfig{}, std::shared_ptr<platform::MLModel>());
  EXPECT_FALSE(empty.isAvailable());
  const auto notLoaded = expectError<VadError>([&] { empty.processChunk(std::vector<float>(10, 0.0f)); });
  ASSERT_TRUE(notLoaded);
  EXPECT_EQ(notLoaded->kind(), VadError::Kind::notInitialized);
}

// Loading by name through the hub, offline, from a fixture cache under the base folder.
class VadLoadingTest : public VadManagerTest {
 protected:
  // Cache folder for this model under the base folder given to the manager.
  fs::path cacheFolder() const { return temp.path() / "Models" / "silero-vad"; }
  // Offline mode stays on for each loading test, so nothing is fetched.
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> offline{ModelHub::offlineMode, ModelHub::setOfflineMode,
                                                                        true};
};

TEST_F(VadLoadingTest, LoadsTheCachedBundleWithTheConfiguredComputeUnits) {
  vadtest::writeVadDouble(cacheFolder());
  std::vector<DownloadProgress> progress;
  // Built from a base folder, the manager loads the cached bundle through the hub and reports
  // progress to the callback.
  VadManager vad(VadConfig{.computeUnits = platform::MLComputeUnits::cpuOnly}, temp.path(),
                 [&](const DownloadProgress& record) { progress.push_back(record); });
  EXPECT_TRUE(vad.isAvailable());
  EXPECT_EQ(vad.currentConfig().computeUnits, platform::MLComputeUnits::cpuOnly);
  EXPECT_FLOAT_EQ(vad.processChunk(std::vector<float>(4096, 0.9f)).probability, 0.9f);
  ASSERT_FALSE(progress.empty());
  // The last progress record reports completion.
  EXPECT_EQ(progress.back().fractionCompleted, 1.0);
  EXPECT_TRUE(log->logged("VAD model loaded successfully"));
  EXPECT_TRUE(log->logged("VAD system initialized in "));
}

TEST_F(VadLoadingTest, OfflineWithoutTheModelFailsWithoutTouchingTheNetwork) {
  // With nothing cached and offline mode on, loading fails as a missing model.
  const auto error = expectError<DownloadError>([&] { VadManager vad(VadConfig{}, temp.path()); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DownloadError::Kind::modelMissing);
  EXPECT_TRUE(log->logged("Offline mode: load failed and re-download blocked. "));
}

TEST_F(VadLoadingTest, ABundleThatFailsToLoadIsKeptOffline) {
  const auto bundle = testsupport::writeBrokenBundle(cacheFolder(), std::string(ModelNames::VAD::sileroVadFile),
                                                     testsupport::BundleFault::failsToLoad);
  testsupport::writeFile(bundle / "coremldata.bin", "data");
  // A bundle that fails to load throws the model error, and offline the bundle is left in place.
  EXPECT_THROW(VadManager(VadConfig{}, temp.path()), platform::MLModelError);
  EXPECT_TRUE(fs::exists(bundle));
}

}  // namespace
}  // namespace quenvox
