/*
 * Checks the offline embedding extractor against scripted model doubles. The fixture writes the
 * doubles into a temporary folder, loads the FBank, Embedding and PldaRho bundles and builds an
 * extractor, while segmentationOf draws synthetic windows with chosen active frames. Because the
 * doubles turn each voice into fixed embedding values, the tests can predict exact embeddings, rho
 * values, frame and time ranges and log lines. The shared counters let a test reset and read how
 * many predictions ran, which is how embedding reuse is checked. Other tests cover ragged weights,
 * mis-sized projections, models lacking required features, empty spans, and the static resampling,
 * similarity and shape helpers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OfflineModelDoubles.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Quenvox/Diarizer/Offline/Extraction/WeightInterpolation.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using offlinetest::scriptedVoices;
using testsupport::expectError;

class OfflineEmbeddingTest : public ::testing::Test {
 protected:
  // Rewrites the double bundles on every call, so each extractor reflects the options passed here;
  // the PLDA transform gets an empty second argument and the config defaults to the stock one.
  OfflineEmbeddingExtractor make(const offlinetest::DoubleOptions& options = {},
                                 OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) {
    offlinetest::writeOfflineDoubles(folder_.path(), counters_, options);
    // Captures the fixture folder by reference, so every model is loaded from the bundles just
    // written.
    const auto load = [&](const char* name) { return platform::MLModel::load(folder_.path() / name); };
    return OfflineEmbeddingExtractor::make(load("FBank.mlmodelc"), load("Embedding.mlmodelc"),
                                           PLDATransform(load("PldaRho.mlmodelc"), {}), config);
  }
  // One 10 s window of 50 frames whose speakers are active in the given frame ranges.
  static SegmentationOutput segmentationOf(const std::vector<std::vector<std::pair<int, int>>>& perSpeaker,
                                           std::int64_t windows = 1) {
    // Ranges are half-open, so {0, 20} marks frames 0..19; speakers without a list stay silent,
    // and every window gets the same pattern.
    SegmentationOutput output;
    output.numChunks = windows;
    output.numFrames = 50;
    output.numSpeakers = 3;
    output.frameDuration = 0.2;
    for (std::int64_t k = 0; k < windows; ++k) {
      // Windows start 2 s apart, so consecutive 10 s windows overlap by 8 s; window 2 starts at
      // 4.0 s.
      output.chunkOffsets.push_back(2.0 * static_cast<double>(k));
      std::vector<std::vector<float>> frames(50, std::vector<float>(3, 0.0f));
      for (std::size_t s = 0; s < perSpeaker.size(); ++s) {
        for (const auto& [first, end] : perSpeaker[s]) {
          for (int f = first; f < end; ++f) frames[static_cast<std::size_t>(f)][s] = 1.0f;
        }
      }
      output.speakerWeights.push_back(frames);
    }
    return output;
  }
  testsupport::TemporaryDirectory folder_;
  // Held by shared pointer because the doubles' callbacks keep their own copy, so counts made
  // inside predictions show up here and a test can reset them between calls.
  std::shared_ptr<offlinetest::DoubleCounters> counters_ = std::make_shared<offlinetest::DoubleCounters>();
};

TEST_F(OfflineEmbeddingTest, EmbedsEachSpeakerWithEnoughSpeechAndProjectsIt) {
  // Voice 1 for 4 s, voice 2 for 6 s; speaker 2 speaks 1.8 s only (9 of 50 frames, below 20 %).
  const auto audio = scriptedVoices({{1, 4}, {2, 6}});
  // Speaker 0 holds frames 0..19 (0 to 4 s, voice 1), speaker 1 frames 20..49 (voice 2), and
  // speaker 2 frames 41..49, overlapping speaker 1.
  const auto segmentation = segmentationOf({{{0, 20}}, {{20, 50}}, {{41, 50}}});
  testsupport::ScopedLogCapture log;
  const auto results = make().extractEmbeddings(audio, segmentation);
  // Only speakers 0 and 1 produce results; speaker 2's 9 frames are too few.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].speakerIndex, 0);
  EXPECT_EQ(results[0].startFrame, 0);
  EXPECT_EQ(results[0].endFrame, 19);
  // End frames are inclusive, so frame 19 ends at 20 x 0.2 = 4.0 s.
  EXPECT_DOUBLE_EQ(results[0].endTime, 4.0);
  EXPECT_EQ(results[1].speakerIndex, 1);
  EXPECT_EQ(results[1].startFrame, 20);
  // Overlap frames 41..49 left speaker 1's clean mask, which still holds 21 frames.
  EXPECT_EQ(results[1].endFrame, 40);
  EXPECT_DOUBLE_EQ(results[1].startTime, 4.0);
  // Frame 40 is the last clean one, so the end time is 41 x 0.2 = 8.2 s.
  EXPECT_DOUBLE_EQ(results[1].endTime, 8.2);
  // Voice 1 fills values 8..15, voice 2 values 16..23; rho sums pairs.
  EXPECT_EQ(results[0].embedding256[8], 20.0f);
  EXPECT_EQ(results[0].embedding256[16], 0.0f);
  EXPECT_EQ(results[1].embedding256[16], 21.0f);
  ASSERT_EQ(results[1].rho128.size(), 128u);
  // rho[8] = e[16] + e[17] = 21 + 21.
  EXPECT_EQ(results[1].rho128[8], 42.0);
  // The mean of 20 and 21 clean frames is 20.50, and speaker 2 counts as the one empty mask.
  EXPECT_TRUE(log->logged("Embedding masks generated: 2 (meanActiveFrames=20.50, fallbackMasks=0, emptyMasks=1)"));
}

TEST_F(OfflineEmbeddingTest, FallsBackToTheFullMaskWhenTheCleanOneIsTooShort) {
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.embedding.minSegmentDurationSeconds = 5.0;  // 25 frames
  const auto audio = scriptedVoices({{1, 10}});
  // Speaker 0 speaks 30 frames, 8 of them over speaker 1: 22 clean frames, below 25.
  const auto results = make({}, config).extractEmbeddings(audio, segmentationOf({{{0, 30}}, {{22, 30}}}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].endFrame, 29);  // the full mask
  // With overlap no longer excluded, the test still expects a single result.
  config.embedding.excludeOverlap = false;
  EXPECT_EQ(make({}, config).extractEmbeddings(audio, segmentationOf({{{0, 30}}, {{22, 30}}})).size(), 1u);
}

TEST_F(OfflineEmbeddingTest, ReusesEmbeddingsOfSimilarMasksWithinAChunkBatch) {
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.embedding.skipStrategy = EmbeddingSkipStrategy::maskSimilarity(0.99f);
  const auto audio = scriptedVoices({{1, 16}});
  const auto extractor = make({}, config);
  // Reset after construction so that only predictions made during extraction are counted.
  counters_->embedding = 0;
  // Three windows, each with the same 30-frame mask for speaker 0, so every mask matches the
  // first.
  const auto results = extractor.extractEmbeddings(audio, segmentationOf({{{0, 30}}}, 3));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(counters_->embedding, 2);  // the warm-up and the first window
  // Window 2 reuses window 0's embedding values while keeping its own chunk index.
  EXPECT_EQ(results[2].embedding256, results[0].embedding256);
  EXPECT_EQ(results[2].chunkIndex, 2);

  config.embedding.skipStrategy = EmbeddingSkipStrategy::none();
  counters_->embedding = 0;
  EXPECT_EQ(make({}, config).extractEmbeddings(audio, segmentationOf({{{0, 30}}}, 3)).size(), 3u);
  // Without skipping, every window runs the model: the warm-up plus three windows.
  EXPECT_EQ(counters_->embedding, 4);
}

TEST_F(OfflineEmbeddingTest, RefusesRaggedWeightRowsAndMisSizedProjections) {
  auto segmentation = segmentationOf({{{0, 30}}});
  // Shrinks row 7 of window 0 to 2 values while numSpeakers stays 3.
  segmentation.speakerWeights[0][7].resize(2);
  const auto audio = scriptedVoices({{1, 10}});
  const auto ragged = expectError<OfflineDiarizationError>([&] { make().extractEmbeddings(audio, segmentation); });
  ASSERT_TRUE(ragged);
  EXPECT_EQ(ragged->message(), "Chunk 0 has a speaker-weight row of 2 values, expected 3");

  const auto projection = expectError<OfflineDiarizationError>(
      [&] { make({.rhoValues = 64}).extractEmbeddings(audio, segmentationOf({{{0, 30}}})); });
  ASSERT_TRUE(projection);
  EXPECT_EQ(projection->message(), "PldaRho output holds 64 values, expected 128 float32 values");
  // A default segmentation has no chunks and yields no results rather than an error.
  EXPECT_TRUE(make().extractEmbeddings(audio, SegmentationOutput{}).empty());
}

TEST_F(OfflineEmbeddingTest, FactoryRefusesModelsWithoutTheirFeatures) {
  offlinetest::writeOfflineDoubles(folder_.path(), counters_);
  // A bundle whose only input is x and only output is y, so it lacks both `audio` and
  // `fbank_features`; its prediction returns nothing.
  const auto other = testsupport::writeBundle(folder_.path(), "Other.mlmodelc", {testsupport::arrayFeature("x", {1, 4})},
                                              {testsupport::arrayFeature("y", {1, 4})},
                                              [](const platform::FunctionModelCall&) {
                                                return std::map<std::string, platform::MLFeatureValue>{};
                                              });
  const auto load = [&](const std::filesystem::path& path) { return platform::MLModel::load(path); };
  // Loaded once and shared by both attempts, since only the first two models are swapped.
  const auto pldaModel = load(folder_.path() / "PldaRho.mlmodelc");
  testsupport::ScopedLogCapture log;
  const auto fbankError = expectError<OfflineDiarizationError>([&] {
    OfflineEmbeddingExtractor::make(load(other), load(folder_.path() / "Embedding.mlmodelc"), PLDATransform(pldaModel, {}),
                                    OfflineDiarizerConfig::defaultConfig());
  });
  ASSERT_TRUE(fbankError);
  EXPECT_EQ(fbankError->message(), "FBANK model is missing `audio` multiarray input; required for offline pipeline");
  const auto embeddingError = expectError<OfflineDiarizationError>([&] {
    OfflineEmbeddingExtractor::make(load(folder_.path() / "FBank.mlmodelc"), load(other), PLDATransform(pldaModel, {}),
                                    OfflineDiarizerConfig::defaultConfig());
  });
  ASSERT_TRUE(embeddingError);
  EXPECT_EQ(embeddingError->message(), "Embedding model missing `fbank_features` multiarray input");
  // The embedding check also writes its message to the log.
  EXPECT_TRUE(log->logged("Embedding model missing `fbank_features` multiarray input"));
}

TEST_F(OfflineEmbeddingTest, SpanEmbeddingSetsTheSpansShareOfWeights) {
  // A weight length of 589 differs from the 50 segmentation frames, and the extractor reports it
  // as its weight frame count.
  const auto extractor = make({.weightFrames = 589});
  EXPECT_EQ(extractor.weightFrameCount(), 589);
  // One batch, one channel, 160000 samples: 10 s at 16 kHz.
  EXPECT_EQ(extractor.fbankInputShape(), (std::vector<std::int64_t>{1, 1, 160000}));
  // 20 s of voice 2, so every weighted frame of the span lands on voice 2.
  const ArrayAudioSampleSource audio(scriptedVoices({{2, 20}}));
  const auto embedding = extractor.embedSpan(audio, 1.0, 3.5);
  // 2.5 s of a 10 s window: 147 of 589 weights, each over voice 2 audio.
  EXPECT_EQ(embedding[16], 147.0f);
  // The audio ends at 20 s, so a span from 30 s to 31 s has no samples and is refused.
  const auto error = expectError<OfflineDiarizationError>([&] { extractor.embedSpan(audio, 30.0, 31.0); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "embedSpan: empty span [30.0s, 31.0s)");
}

TEST(WeightInterpolation, ResamplesWithHalfPixelCentres) {
  // Half-pixel centres map output i to input (i + 0.5) x 4 / 2 - 0.5: outputs 0 and 1 sit at 0.5
  // and 2.5, halfway between 1 and 3 and between 5 and 9.
  const WeightInterpolation::InterpolationCoefficients down(4, 2);
  EXPECT_EQ(down.interpolate({1, 3, 5, 9}), (std::vector<float>{2, 7}));
  // Empty input, and input whose length differs from the declared 4, both give an empty result.
  EXPECT_TRUE(down.interpolate({}).empty());
  EXPECT_TRUE(down.interpolate({1, 2}).empty());
  const WeightInterpolation::InterpolationCoefficients up(2, 4);
  // Upsampling places outputs at -0.25, 0.25, 0.75 and 1.25; the ends clamp to 0 and 4, and the
  // middle two interpolate to 1 and 3.
  EXPECT_EQ(up.interpolate({0, 4}), (std::vector<float>{0, 1, 3, 4}));
  // Vectors of different lengths score 0, and so does an all-zero vector.
  EXPECT_EQ(OfflineEmbeddingExtractor::maskCosineSimilarity({1, 0}, {1, 0, 0}), 0.0f);
  EXPECT_EQ(OfflineEmbeddingExtractor::maskCosineSimilarity({0, 0}, {1, 0}), 0.0f);
  // Non-positive dimensions take the fallback's value: -1 becomes 1 and 0 becomes 500.
  EXPECT_EQ(OfflineEmbeddingExtractor::sanitizedShape({1, -1, 0}, {1, 1, 500}), (std::vector<std::int64_t>{1, 1, 500}));
  // An empty shape takes the whole fallback, with its 0 raised to 1.
  EXPECT_EQ(OfflineEmbeddingExtractor::sanitizedShape({}, {0, 7}), (std::vector<std::int64_t>{1, 7}));
}

}  // namespace
}  // namespace quenvox
