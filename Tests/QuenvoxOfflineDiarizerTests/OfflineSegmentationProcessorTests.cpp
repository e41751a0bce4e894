/*
 * Checks how OfflineSegmentationProcessor turns 16 kHz sample sources into segmentation windows,
 * runs the segmentation model over them in batches and decodes each frame's class scores into
 * per-speaker weights, log-probabilities and chunk offsets. The fixture writes model doubles into
 * a temporary folder, and their call counts land in a counter object it shares with them, so tests
 * can count model calls, warm-up included. Chunks can also be streamed to a callback that may stop
 * delivery, and a cancellation token can end processing between model calls. Further tests cover
 * refused output shapes, empty audio, a failing warm-up and the timing line written to standard
 * error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "OfflineModelDoubles.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using offlinetest::scriptedVoices;
using testsupport::expectError;

class OfflineSegmentationTest : public ::testing::Test {
 protected:
  // Each call rewrites the doubles in the same folder and loads them again, but the counters
  // object persists across calls, so counts add up until a test resets them.
  std::shared_ptr<platform::MLModel> model(const offlinetest::DoubleOptions& options = {}) {
    offlinetest::writeOfflineDoubles(folder_.path(), counters_, options);
    return platform::MLModel::load(folder_.path() / "Segmentation.mlmodelc");
  }
  // A model whose output is written by `fill` (shape of its choice).
  std::shared_ptr<platform::MLModel> scripted(std::vector<std::int64_t> outputShape,
                                              std::function<void(float*, std::int64_t batch)> fill) {
    const auto path = testsupport::writeBundle(
        folder_.path(), "Scripted.mlmodelc", {testsupport::arrayFeature("audio", {-1, 1, 160000})},
        {testsupport::arrayFeature("segments", std::vector<std::int64_t>(outputShape.size(), -1))},
        [=](const platform::FunctionModelCall& call) {
          auto shape = outputShape;
          const auto batch = call.input("audio")->shape()[0];
          // Only a leading -1 is replaced by the call's batch size. A fixed first dimension, such
          // as 2 in the refusal cases, is kept whatever the batch, which lets a test return fewer
          // windows than were sent.
          if (shape[0] == -1) shape[0] = batch;
          auto out = platform::MLMultiArray::make(shape, platform::MLMultiArrayDataType::float32);
          // `fill` writes row-major into the raw float32 buffer, so element [b][f][c] of a [batch,
          // frames, classes] output lies at (b * frames + f) * classes + c.
          fill(static_cast<float*>(out->dataPointer()), batch);
          return std::map<std::string, platform::MLFeatureValue>{{"segments", platform::MLFeatureValue(out)}};
        });
    return platform::MLModel::load(path);
  }
  testsupport::TemporaryDirectory folder_;
  // Held by shared pointer because writeOfflineDoubles takes it too, and the doubles bump its
  // counts from inside model calls.
  std::shared_ptr<offlinetest::DoubleCounters> counters_ = std::make_shared<offlinetest::DoubleCounters>();
  OfflineSegmentationProcessor processor_;
  OfflineDiarizerConfig config_ = OfflineDiarizerConfig::defaultConfig();
};

TEST_F(OfflineSegmentationTest, WindowsEveryStepPaddedWithZerosInBatchesOfThirtyTwo) {
  struct Case {
    double seconds;
    std::int64_t windows;
    int calls;  // model calls after the warm-up
  };
  // Windows step every 2 s, and a partial step still opens a window. 5 s gives 3 windows and 35 s
  // gives 18. 20.0001 s rounds to 320002 samples, two past 10 full steps, which gives 11. At most
  // 32 windows go in one call, so 140 s gives 70 windows in 32 + 32 + 6, or 3 calls.
  for (const auto& row : std::vector<Case>{{1.5, 1, 1}, {5, 3, 1}, {35, 18, 1}, {20, 10, 1}, {20.0001, 11, 1}, {140, 70, 3}}) {
    SCOPED_TRACE(row.seconds);
    const auto segmentation = model();
    const ArrayAudioSampleSource audio(std::vector<float>(static_cast<std::size_t>(std::lround(row.seconds * 16000)), 0.0f));
    const auto output = processor_.process(audio, *segmentation, config_);
    EXPECT_EQ(output.numChunks, row.windows);
    EXPECT_EQ(output.chunkOffsets.size(), static_cast<std::size_t>(row.windows));
    // The last window starts 2 s after the one before it: 10 windows give offsets 0 to 18 s.
    EXPECT_EQ(output.chunkOffsets.back(), 2.0 * static_cast<double>(row.windows - 1));
    // The extra call is the warm-up made before any real batch.
    EXPECT_EQ(counters_->segmentation, row.calls + 1);
    // Reset because the counter object outlives each loop pass even though model() rewrites the
    // bundle.
    counters_->segmentation = 0;
  }
}

// The 12 s of audio gives 6 windows. Each window holds 50 frames of 0.2 s, which is 10 s of audio
// per window.
TEST_F(OfflineSegmentationTest, ReadsVoicesIntoSpeakerActivityAndNormalisedRows) {
  // 2 s silence, 4 s voice 1, 4 s voice 2, 2 s voice 3: frames of 0.2 s.
  const ArrayAudioSampleSource audio(scriptedVoices({{0, 2}, {1, 4}, {2, 4}, {3, 2}}));
  std::vector<SegmentationChunk> delivered;
  const auto output = processor_.process(audio, *model(), config_, [&](const SegmentationChunk& chunk) {
    delivered.push_back(chunk);
    // Returning stop after chunk 3 ends delivery to the callback only: the returned output still
    // holds all 6 chunks.
    return chunk.chunkIndex == 3 ? SegmentationChunkContinuation::stop : SegmentationChunkContinuation::proceed;
  });
  ASSERT_EQ(output.numChunks, 6);
  EXPECT_EQ(delivered.size(), 4u);  // stopped after chunk 3, yet every chunk returned
  EXPECT_EQ(output.numFrames, 50);
  EXPECT_EQ(output.numSpeakers, 3);
  EXPECT_DOUBLE_EQ(output.frameDuration, 0.2);
  const auto& first = output.speakerWeights[0];
  EXPECT_EQ(first[0], (std::vector<float>{0, 0, 0}));
  // Frame 10 of window 0 is at 2 s, where voice 1 starts. Frame 30 is at 6 s, inside voice 2 (6 to
  // 10 s).
  EXPECT_EQ(first[10], (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(first[30], (std::vector<float>{0, 1, 0}));
  EXPECT_EQ(output.speakerWeights[1][45], (std::vector<float>{0, 0, 1}));  // window at 2 s, frame at 11 s
  // Each frame's values are log-probabilities over the classes, so their exponentials sum to 1.
  for (const auto& frame : output.logProbs[0]) {
    double sum = 0;
    for (const float value : frame) sum += std::exp(value);
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
  EXPECT_EQ(delivered[2].speakerWeights, output.speakerWeights[2]);
  // Window 2 starts at 2 × 2 = 4 s.
  EXPECT_EQ(delivered[2].chunkOffsetSeconds, 4.0);
}

// Frame f scores 4.0 on class f and 0 elsewhere. The output has 10 frames and 9 classes for the
// one window that 100 samples make.
TEST_F(OfflineSegmentationTest, PowersetClassesMapToSpeakerSetsAndTiesGoLow) {
  // Frame f wins class f (class 8 beyond the table counts as all three); the last frame ties.
  const auto segmentation = scripted({-1, 10, 9}, [](float* out, std::int64_t batch) {
    for (std::int64_t b = 0; b < batch; ++b) {
      // Element index (b * 10 + f) * 9 + c follows the [batch, frame, class] layout. Frame 9 gets
      // two equal highs, on classes 2 and 5.
      for (std::int64_t f = 0; f < 9; ++f) out[(b * 10 + f) * 9 + f] = 4.0f;
      out[(b * 10 + 9) * 9 + 2] = out[(b * 10 + 9) * 9 + 5] = 4.0f;
    }
  });
  testsupport::ScopedLogCapture log;
  const auto output = processor_.process(ArrayAudioSampleSource(std::vector<float>(100, 0.0f)), *segmentation, config_);
  // Classes 0 to 7 decode to: nobody, each single speaker, each pair, then all three. The ninth
  // class has no table entry and is logged. Frame 9's tie goes to the lower class, 2, which gives
  // speaker 1 alone.
  const std::vector<std::vector<float>> expected{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                                 {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 1, 0}};
  EXPECT_EQ(output.speakerWeights[0], expected);
  EXPECT_TRUE(log->logged("Segmentation model returned 9 classes but only 8 powerset entries available"));
}

TEST_F(OfflineSegmentationTest, RefusesOutputsThatWouldDropWindowsOrHaveNoFrames) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> shape;
    std::string message;
  };
  // 5 s of audio makes 3 windows, all sent in one call. A rank-2 output counts as one window, and
  // a batch of 2 is fewer than the 3 sent. A zero frame dimension and a rank of 4 are also
  // refused, and each message names the shape.
  const std::vector<Case> cases{
      {"rank 2 for many windows", {10, 8}, "Segmentation output holds 1 windows for a call of 3"},
      {"smaller batch", {2, 10, 8}, "Segmentation output holds 2 windows for a call of 3"},
      {"no frames", {-1, 0, 8}, "Segmentation output shape [3, 0, 8] holds no frames or classes"},
      {"rank 4", {-1, 1, 10, 8}, "Unexpected segmentation output shape [3, 1, 10, 8]"},
  };
  const ArrayAudioSampleSource audio(std::vector<float>(5 * 16000, 0.0f));
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The fill writes nothing because the shape is refused before any score is read.
    const auto segmentation = scripted(row.shape, [](float*, std::int64_t) {});
    const auto error = expectError<OfflineDiarizationError>([&] { processor_.process(audio, *segmentation, config_); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), row.message);
  }
  // A rank-2 output serves a single window.
  const auto single = scripted({10, 8}, [](float*, std::int64_t) {});
  // 100 samples make a single window, so a rank-2 output without a batch dimension is accepted
  // there.
  EXPECT_EQ(processor_.process(ArrayAudioSampleSource(std::vector<float>(100, 0.0f)), *single, config_).numChunks, 1);
}

TEST_F(OfflineSegmentationTest, EmptyAudioFailsAndWarmupFailureAndCancellationBehave) {
  const auto empty = expectError<OfflineDiarizationError>(
      [&] { processor_.process(ArrayAudioSampleSource({}), *model(), config_); });
  ASSERT_TRUE(empty);
  // No samples at all is reported as the noSpeechDetected kind, not as a shape or model error.
  EXPECT_EQ(empty->kind(), OfflineDiarizationError::Kind::noSpeechDetected);

  testsupport::ScopedLogCapture log;
  const auto failing = model({.segmentationWarmupFails = true});
  ::testing::internal::CaptureStderr();
  // The warm-up error is only logged, and 3 s of voice still gives 2 windows.
  EXPECT_EQ(processor_.process(ArrayAudioSampleSource(scriptedVoices({{1, 3}})), *failing, config_).numChunks, 2);
  const std::string standardError = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log->logged("Segmentation warmup skipped due to error: "));
  // The timing line reaches standard error whatever the logger's configuration.
  EXPECT_NE(standardError.find("[Profiling] Segmentation timings: windows=2 prepareTotal="), std::string::npos)
      << standardError;

  platform::CancellationSource source;
  int delivered = 0;
  // 140 s is 70 windows, so the first model call carries 32 chunks.
  const ArrayAudioSampleSource longAudio(std::vector<float>(140 * 16000, 0.0f));
  EXPECT_THROW(processor_.process(longAudio, *model(), config_,
                                  [&](const SegmentationChunk&) {
                                    // Cancelling during delivery of the first batch does not cut
                                    // that batch short.
                                    if (++delivered == 5) source.cancel();
                                    return SegmentationChunkContinuation::proceed;
                                  },
                                  source.token()),
               platform::CancellationError);
  // All 32 chunks of the batch in flight are still delivered. The token is then checked before the
  // next model call, which throws CancellationError.
  EXPECT_EQ(delivered, 32);  // the current call's chunks, then no further model call
}

}  // namespace
}  // namespace quenvox
