/*
 * Tests SortformerStateUpdater on synthetic embeddings whose first value identifies the frame, so
 * frames can be followed as they move from chunk to FIFO to speaker cache. updaterFeed builds one
 * chunk of left context, core and right context, with predictions covering cache, FIFO and chunk
 * frames as streamingUpdate expects. The tests cover FIFO growth and spill, compression of a large
 * first chunk, the top-k helpers, the running silence mean, and refusal of short arrays without
 * touching the state.
 */
#include "Quenvox/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quenvox/Diarizer/Sortformer/SortformerError.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace {

using testsupport::expectError;
constexpr int updaterDims = SortformerConfig::preEncoderDims;
constexpr int updaterSpeakers = SortformerConfig::numSpeakers;

// Embeddings whose first value names the frame, so moved frames can be followed.
std::vector<float> updaterEmbeddings(std::int64_t frames, float firstId) {
  std::vector<float> values(static_cast<std::size_t>(frames * updaterDims), 0.0f);
  for (std::int64_t f = 0; f < frames; ++f) values[static_cast<std::size_t>(f * updaterDims)] = firstId + static_cast<float>(f);
  return values;
}

// Predictions for cache, FIFO and chunk frames, every frame speaker 0 at `p`.
std::vector<float> updaterPredictions(std::int64_t frames, float p = 0.9f) {
  std::vector<float> values(static_cast<std::size_t>(frames * updaterSpeakers), 0.0f);
  for (std::int64_t f = 0; f < frames; ++f) values[static_cast<std::size_t>(f * updaterSpeakers)] = p;
  return values;
}

StreamingUpdateResult updaterFeed(const SortformerStateUpdater& updater, SortformerStreamingState& state,
                                  std::int64_t left, float firstId) {
  const auto& config = updater.config();
  // For fastV2 with no left context: 0 + 6 + 7 = 13 frames. The predictions add one row for each
  // cached and queued frame ahead of these.
  const std::int64_t frames = left + config.chunkLen + config.chunkRightContext;
  return updater.streamingUpdate(state, updaterEmbeddings(frames, firstId),
                                 updaterPredictions(state.spkcacheLength + state.fifoLength + frames), left,
                                 config.chunkRightContext);
}

TEST(SortformerStateUpdaterTest, TheFifoFillsAndSpillsByThePeriod) {
  const SortformerStateUpdater updater(SortformerConfig::fastV2);
  SortformerStreamingState state(SortformerConfig::fastV2);
  // The six core frames are confirmed and enter the FIFO; the seven right-context frames stay
  // tentative.
  const auto first = updaterFeed(updater, state, 0, 0);
  EXPECT_EQ(first.confirmedFrameCount(), 6);
  EXPECT_EQ(first.tentativeFrameCount(), 7);
  EXPECT_EQ(state.fifoLength, 6);
  EXPECT_EQ(state.fifoPreds->size(), 24u);
  EXPECT_EQ(state.fifo[0], 0.0f);  // the core starts right after the (absent) left context

  struct Row {
    int chunk;
    std::int64_t fifo, cache;
  };
  // Each later chunk adds six core frames, giving 36 after chunk 6. Chunk 7 would make 42, so the
  // 31 oldest spill to the cache and 11 stay. Chunk 8 adds six more without a spill.
  const Row rows[] = {{2, 12, 0}, {6, 36, 0}, {7, 11, 31}, {8, 17, 31}};
  int chunk = 1;
  for (const auto& row : rows) {
    while (chunk < row.chunk) updaterFeed(updater, state, 1, static_cast<float>(100 * ++chunk));
    EXPECT_EQ(state.fifoLength, row.fifo) << row.chunk;
    EXPECT_EQ(state.spkcacheLength, row.cache) << row.chunk;
    EXPECT_EQ(state.fifo.size(), static_cast<std::size_t>(row.fifo * updaterDims));
  }
  // The oldest frames went to the cache in order: chunk 1's core, then chunk 2's (after its left context).
  EXPECT_EQ(state.spkcache[0], 0.0f);
  // Chunk 2's left-context frame 200 is skipped, so its first core frame 201 follows chunk 1's six
  // frames 0–5.
  EXPECT_EQ(state.spkcache[6 * updaterDims], 201.0f);
  // No cache predictions are kept after this spill, unlike the compressed cache in the next test.
  EXPECT_FALSE(state.spkcachePreds.has_value());
}

TEST(SortformerStateUpdaterTest, ALargeCoreCompressesTheCacheAtOnce) {
  const SortformerStateUpdater updater(SortformerConfig::highContextV2);
  SortformerStreamingState state(SortformerConfig::highContextV2);
  // After one highContextV2 chunk, the FIFO is empty and the cache holds 188 frames along with
  // their predictions.
  updaterFeed(updater, state, 0, 0);
  EXPECT_EQ(state.fifoLength, 0);
  EXPECT_EQ(state.spkcacheLength, 188);
  ASSERT_TRUE(state.spkcachePreds.has_value());
  EXPECT_EQ(state.spkcachePreds->size(), 188u * 4);
  EXPECT_EQ(state.spkcache.size(), 188u * updaterDims);
  // Speaker 0 keeps its budget of real frames in time order; the other speakers never
  // exceeded 0.5, so their blocks are silence slots (the silence mean, zero here).
  std::vector<float> kept;
  for (int j = 0; j < 188; ++j) {
    // A positive speaker-0 prediction marks a real speaker-0 frame, and its first embedding value
    // is that frame's id.
    if ((*state.spkcachePreds)[static_cast<std::size_t>(j * 4)] > 0) kept.push_back(state.spkcache[static_cast<std::size_t>(j * updaterDims)]);
  }
  EXPECT_GE(kept.size(), 44u);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
}

TEST(SortformerStateUpdaterTest, TopKKeepsTheEarlierFrameAndFillsDisabledSlots) {
  SortformerConfig config = SortformerConfig::fastV2;
  config.spkcacheSilFramesPerSpk = 1;
  const SortformerStateUpdater updater(config);
  const float inf = std::numeric_limits<float>::infinity();
  // Three frames plus one placeholder; speaker 0 ties at frames 0 and 2, speaker 1 scores once.
  std::vector<float> scores = {5, -inf, -inf, -inf, 1, 7, -inf, -inf, 5, -inf, -inf, -inf, inf, inf, inf, inf};
  const auto top = updater.getTopKIndices(scores, 4, 3);
  // Positions: speaker 0's placeholder (g = 3) and speaker 1's... by score: inf (g 3, 7, 11, 15), then 7, 5, 5.
  EXPECT_EQ(top.indices, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(top.isDisabled, (std::vector<bool>{true, true, true}));

  std::vector<float> finite = {5, -inf, -inf, -inf, 1, 7, -inf, -inf, 5, -inf, -inf, -inf};
  const auto tied = updater.getTopKIndices(finite, 3, 3);
  // Speaker 0's tied frames 0 and 2 (frame 2 is the placeholder here, so disabled), then
  // speaker 1's frame 1.
  EXPECT_EQ(tied.indices, (std::vector<std::int64_t>{0, 0, 1}));
  // The disabled pick again reports index 0, and the enabled picks come back in frame order.
  EXPECT_EQ(tied.isDisabled, (std::vector<bool>{false, true, false}));

  std::vector<float> boosted = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // With all scores equal, only frame 0's speaker-0 entry gains log 2, while frame 1's entry at
  // index 4 stays 1.
  updater.boostTopKScores(boosted, 3, 1, 1);
  EXPECT_NEAR(boosted[0], 1 + std::log(2.0f), 1e-6f);
  EXPECT_EQ(boosted[4], 1.0f);  // the earlier frame wins the tie

  std::vector<float> lowScores = {0.9f, 0.4f, 0, 0, -0.5f, 0.8f, 0, 0};
  const std::vector<float> preds = {0.9f, 0.4f, 0, 0, 0.9f, 0.9f, 0, 0};
  updater.disableLowScores(preds, lowScores, 2, 1);
  // Index 1 (prediction 0.4) and every zero-prediction entry become -inf. So does index 4, whose
  // prediction is 0.9 but whose score is −0.5.
  EXPECT_EQ(lowScores, (std::vector<float>{0.9f, -inf, -inf, -inf, -inf, 0.8f, -inf, -inf}));
}

TEST(SortformerStateUpdaterTest, SilentSpilledFramesMoveTheSilenceMean) {
  const SortformerStateUpdater updater(SortformerConfig::fastV2);
  SortformerStreamingState state(SortformerConfig::fastV2);
  std::vector<float> embs(2 * updaterDims, 2.0f);
  std::fill(embs.begin() + updaterDims, embs.end(), 4.0f);
  // The first frame sums to 0.05 (silent), the second to 0.25 (speech).
  updater.updateSilenceProfile(state, embs, std::vector<float>{0.05f, 0, 0, 0, 0.1f, 0.15f, 0.0f, 0.0f}, 2);
  EXPECT_EQ(state.silenceFrameCount, 1);
  // Only the silent frame counts, so the mean equals its value, 2.
  EXPECT_EQ(state.meanSilenceEmbedding[7], 2.0f);
  // The second call passes only the 4.0 frame, with a prediction sum of 0.1 counted as silent, so
  // the running mean becomes (2 + 4) / 2 = 3.
  updater.updateSilenceProfile(state, std::span<const float>(embs).subspan(updaterDims),
                               std::vector<float>{0.1f, 0, 0, 0}, 1);
  EXPECT_EQ(state.silenceFrameCount, 2);
  EXPECT_EQ(state.meanSilenceEmbedding[7], 3.0f);
}

TEST(SortformerStateUpdaterTest, ShortArraysAreRefusedWithoutChangingTheMemories) {
  const SortformerStateUpdater updater(SortformerConfig::fastV2);
  SortformerStreamingState state(SortformerConfig::fastV2);
  updaterFeed(updater, state, 0, 0);
  const auto fifo = state.fifo;
  // Left context 1, core 6, right context 7. Adding the six FIFO frames and an empty cache, 20
  // prediction frames are needed.
  const std::int64_t frames = 1 + 6 + 7;
  const auto needed = state.fifoLength + frames;
  struct Case {
    std::int64_t predFrames;
    std::int64_t embeddingFrames;
    std::string message;
  };
  // 80 = 20 × 4 for all frames; 52 = (6 FIFO + 1 left + 6 core) × 4 up to the end of the core; 24
  // = 6 × 4 for the FIFO. With five frames all three fail, yet the FIFO message is reported, so
  // the FIFO check runs first, then the chunk, then the whole.
  const Case cases[] = {
      {needed - 1, frames, "Not enough predictions for tentative predictions in streaming update: 80 > 76"},
      {needed - 8, frames, "Not enough predictions for chunk in streaming update: 52 > 48"},
      {5, frames, "Not enough predictions for FIFO in streaming update: 24 > 20"},
  };
  for (const auto& row : cases) {
    const auto error = expectError<SortformerError>([&] {
      updater.streamingUpdate(state, updaterEmbeddings(row.embeddingFrames, 0), updaterPredictions(row.predFrames), 1, 7);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SortformerError::Kind::insufficientPredsLength);
    EXPECT_EQ(error->message(), row.message);
    // A refused update leaves the FIFO exactly as it was.
    EXPECT_EQ(state.fifo, fifo);
    EXPECT_EQ(state.fifoLength, 6);
  }
  EXPECT_EQ(expectError<SortformerError>([&] {
              // Five embedding frames are fewer than the 14 the chunk needs, even though the
              // predictions are sufficient.
              updater.streamingUpdate(state, updaterEmbeddings(5, 0), updaterPredictions(needed), 1, 7);
            }, &SortformerError::kind),
            SortformerError::Kind::insufficientChunkLength);
  EXPECT_EQ(state.fifoLength, 6);
}

}  // namespace
}  // namespace quenvox
