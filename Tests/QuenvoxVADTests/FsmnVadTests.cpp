// The FSMN detector: its decision over frame silence probabilities, chunked scoring with seams,
// model outputs it cannot read, and loading from the cache.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/VAD/Fsmn/FsmnVadDecision.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/VAD/Fsmn/FsmnVadManager.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "VadModelDoubles.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using testsupport::expectError;
using Segments = std::vector<FsmnVadSegment>;

// Runs of frames with one silence probability each.
std::vector<float> frames(std::initializer_list<std::pair<int, float>> runs) {
  std::vector<float> result;
  for (const auto& [count, value] : runs) result.insert(result.end(), static_cast<std::size_t>(count), value);
  return result;
}

TEST(FsmnVadDecision, SegmentsOfScriptedFrames) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> silence;
    Segments expected;
  };
  const Case cases[] = {
      {"speech to the end: starts 35 frames back, never before 0", frames({{100, 0.0f}}), {{0, 1000}}},
      {"speech then silence: the end is placed 70 frames back",
       frames({{200, 0.0f}, {200, 1.0f}}),
       {{0, 2130}}},
      {"a second segment: the window is not reset between segments",
       frames({{200, 0.0f}, {200, 1.0f}, {200, 0.0f}}),
       {{0, 2130}, {3790, 6000}}},
      {"speech longer than 60 s is closed, and the next one overlaps it by 350 ms",
       frames({{7000, 0.0f}}),
       {{0, 60000}, {59660, 70000}}},
      {"fourteen speech frames in a window are not enough", frames({{14, 0.0f}, {100, 1.0f}}), {}},
      {"the speech limit is inclusive", frames({{15, 0.2f}}), {{0, 150}}},
      {"not-a-number is no speech", frames({{100, nan}}), {}},
      {"no frames", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FsmnVadDecision::segments(c.silence), c.expected) << c.name;
}

class FsmnVadManagerTest : public ::testing::Test {
 protected:
  FsmnVadManager manager(const vadtest::FsmnDoubleOptions& options = {}) {
    const auto folder = temp.path() / ("models" + std::to_string(next++));
    vadtest::writeFsmnDoubles(folder, log, options);
    return FsmnVadManager(FsmnVadModels::load(folder));
  }
  testsupport::TemporaryDirectory temp;
  std::shared_ptr<vadtest::FsmnDoubleLog> log = std::make_shared<vadtest::FsmnDoubleLog>();
  int next = 0;
};

TEST_F(FsmnVadManagerTest, DetectsSpeechThroughBothModels) {
  const auto vad = manager();
  EXPECT_EQ(vad.detect(vadtest::scriptedFrames(frames({{200, 0.0f}, {200, 1.0f}}))), (Segments{{0, 2130}}));
  EXPECT_EQ(log->snapshot(), (std::vector<std::int64_t>{512}));
  // Samples that are not finite are silence samples (0), not a damaged input to the models.
  const std::vector<float> damaged(16000, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(vad.silenceProbabilities(damaged), std::vector<float>(100, 0.0f));
}

TEST_F(FsmnVadManagerTest, LongAudioIsScoredInChunksWithoutDuplicatesAtTheSeams) {
  const auto vad = manager();
  // 1,000,000 samples, frame i holding the value i: three chunks (3052, 3052 and 150 frames),
  // the later two starting two frames before the end of what is collected.
  std::vector<float> ramp(1000000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i / 160);
  const auto silence = vad.silenceProbabilities(ramp);
  ASSERT_EQ(silence.size(), 6250u);
  for (std::size_t i = 0; i < silence.size(); ++i) ASSERT_EQ(silence[i], static_cast<float>(i)) << "frame " << i;
  EXPECT_EQ(log->snapshot(), (std::vector<std::int64_t>{3072, 3072, 512}));
}

TEST_F(FsmnVadManagerTest, NothingToScore) {
  const auto vad = manager();
  EXPECT_TRUE(vad.detect(std::span<const float>{}).empty());
  EXPECT_TRUE(log->snapshot().empty());
  // Less than one frame: the first chunk gives no frames.
  EXPECT_TRUE(vad.detect(std::vector<float>(100, 0.0f)).empty());
}

TEST_F(FsmnVadManagerTest, OutputsTheDetectorCannotReadAreErrors) {
  struct Case {
    const char* name;
    vadtest::FsmnDoubleOptions options;
    std::size_t samples;
    std::string message;
  };
  const Case cases[] = {
      // More frames than the largest scorer input had no bucket and overran the copy.
      {"too many frames", {.extraFrames = 100}, 488320,
       "FSMN-VAD preprocessor produced 3152 frames, more than the 3072 the scorer takes"},
      {"narrow features", {.featureWidth = 200}, 16000,
       "FSMN-VAD preprocessor produced `features` of shape (1, 100, 200), expected (1, T, 400)"},
      // One frame per chunk would never get past the first chunk.
      {"too few frames to advance", {.extraFrames = -3051}, 600000,
       "FSMN-VAD preprocessor produced too few frames to advance past sample 0"},
  };
  for (const auto& c : cases) {
    const auto vad = manager(c.options);
    const auto error = expectError<ASRError>([&] { vad.detect(std::vector<float>(c.samples, 0.0f)); });
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->message(), c.message) << c.name;
    EXPECT_EQ(error->localizedDescription(), "ASR processing failed: " + c.message);
  }
}

// Loading from the default cache under the user's data folder, offline.
class FsmnVadLoadingTest : public ::testing::Test {
 protected:
  fs::path cache() const { return temp.path() / "Quenvox" / "Models" / "fsmn-vad"; }
  testsupport::TemporaryDirectory temp;
  testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", temp.path().string()};
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> offline{ModelHub::offlineMode, ModelHub::setOfflineMode,
                                                                        true};
  testsupport::ScopedLogCapture logCapture;
};

TEST_F(FsmnVadLoadingTest, LoadsTheCachedModelsOnTheirComputeUnits) {
  vadtest::writeFsmnDoubles(cache());
  const auto vad = FsmnVadManager::load();
  EXPECT_TRUE(logCapture->logged("FSMN-VAD models already present at: " + cache().string()));
  EXPECT_TRUE(logCapture->logged("Loaded FSMN-VAD models"));
  EXPECT_EQ(vad.models().preprocessor()->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
  EXPECT_EQ(vad.models().scorer()->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(vad.detect(vadtest::scriptedFrames(frames({{100, 0.0f}}))), (Segments{{0, 1000}}));
}

TEST_F(FsmnVadLoadingTest, ADamagedCachedBundleIsNotTakenAsPresent) {
  vadtest::writeFsmnDoubles(cache());
  // An interrupted fetch left the scorer without its data file: it must be fetched again,
  // which offline mode refuses, instead of failing every load from now on.
  fs::remove(cache() / "FsmnVad.mlmodelc" / "coremldata.bin");
  EXPECT_FALSE(FsmnVadModels::modelsExist(cache()));
  const auto error = expectError<DownloadError>([] { FsmnVadModels::download(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DownloadError::Kind::networkDisabled);
}

TEST_F(FsmnVadLoadingTest, ForcedDownloadClearsTheFolderFirst) {
  vadtest::writeFsmnDoubles(cache());
  EXPECT_THROW(FsmnVadModels::download(true), DownloadError);
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(FsmnVadLoadingTest, MissingBundlesAreNamed) {
  const auto folder = temp.path() / "partial";
  vadtest::writeFsmnDoubles(folder);
  fs::remove_all(folder / "FsmnVad.mlmodelc");
  auto error = expectError<ASRError>([&] { FsmnVadModels::load(folder); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "FSMN-VAD model not found: FsmnVad");

  fs::create_directories(folder / "FsmnVad.mlpackage");
  error = expectError<ASRError>([&] { FsmnVadModels::load(folder); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "FSMN-VAD model package cannot be compiled here: FsmnVad.mlpackage");
}

}  // namespace
}  // namespace quenvox
