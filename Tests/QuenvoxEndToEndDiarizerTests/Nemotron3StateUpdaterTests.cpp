// The FIFO, spill and speaker-cache compression of the Nemotron 3 state update.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quenvox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "Support/ExpectError.hpp"

namespace nemotron3updatertests {

using quenvox::nemotron3::Nemotron3Config;
using quenvox::nemotron3::Nemotron3Error;
using quenvox::nemotron3::Nemotron3StateUpdater;
using quenvox::nemotron3::Nemotron3StreamingState;

// Embedding width, speaker count and high-resolution output frames per packed row: each packed row
// yields kU × kN probabilities, so 9 core rows give the 72 frames checked below.
constexpr int kD = 512, kN = 8, kU = 8;
constexpr float kSilence = 0.25f;

// Every element of the silence embedding is kSilence, so a cache slot filled with silence shows
// kSilence as its first value, where real rows carry their id.
Nemotron3StateUpdater fastUpdater() { return {Nemotron3Config::fast(), std::vector<float>(kD, kSilence)}; }

// A model call over `rows` packed rows: row r's embedding starts with `firstId + r`, and
// speaker 0 is active on every row.
struct ModelCall {
  std::vector<float> embeddings, predictions, highRes;
};
// Predictions and high-res outputs cover all packed rows (cache, then FIFO, then chunk), but
// embeddings cover only the chunk. Each high-res element holds its own flat index, so the first
// returned probability shows the offset the output slice started at.
ModelCall callOver(int packedRows, int chunkRows, float firstId) {
  ModelCall call;
  call.embeddings.assign(static_cast<std::size_t>(chunkRows) * kD, 0.0f);
  for (int r = 0; r < chunkRows; ++r) call.embeddings[static_cast<std::size_t>(r) * kD] = firstId + static_cast<float>(r);
  call.predictions.assign(static_cast<std::size_t>(packedRows) * kN, 0.1f);
  for (int r = 0; r < packedRows; ++r) call.predictions[static_cast<std::size_t>(r) * kN] = 0.9f;
  call.highRes.resize(static_cast<std::size_t>(packedRows) * kU * kN);
  for (std::size_t i = 0; i < call.highRes.size(); ++i) call.highRes[i] = static_cast<float>(i);
  return call;
}

TEST(Nemotron3StateUpdater, FullChunksFillTheFifoAndSpillIntoTheCacheUntilItCompresses) {
  const auto updater = fastUpdater();
  Nemotron3StreamingState state(updater.config);
  // With left context 0 and right context 4, the core is 13 − 0 − 4 = 9 rows per chunk.
  const int G = updater.config.chunkEncFrames();  // 13: 9 core, 4 right context

  struct Step {
    int fifo, cache;
    bool compressed;
  };
  // F + 9 beyond 40 spills max(40, overflow) = 40 rows; the cache would pass 264 at 280.
  const Step expected[] = {{9, 0, false},   {18, 0, false},  {27, 0, false},  {36, 0, false},  {5, 40, false},
                           {14, 40, false}, {23, 40, false}, {32, 40, false}, {1, 80, false},  {10, 80, false},
                           {19, 80, false}, {28, 80, false}, {37, 80, false}, {6, 120, false}, {15, 120, false},
                           {24, 120, false}, {33, 120, false}, {2, 160, false}, {11, 160, false}, {20, 160, false},
                           {29, 160, false}, {38, 160, false}, {7, 200, false}, {16, 200, false}, {25, 200, false},
                           {34, 200, false}, {3, 240, false}, {12, 240, false}, {21, 240, false}, {30, 240, false},
                           {39, 240, false}, {8, 264, true}};
  float nextId = 1000;
  // Trace of the last step: 240 cached plus 39 + 9 = 48 FIFO rows; 40 spill, and the cache would
  // reach 280, so it is compressed to 264 and 8 rows stay in the FIFO.
  for (const auto& step : expected) {
    // The predictions must span the current cache and FIFO plus this chunk, matching the layout
    // that update slices.
    const int rows = state.spkcacheLength + state.fifoLength + G;
    const auto call = callOver(rows, G, nextId);
    const int fifoBefore = state.fifoLength, cacheBefore = state.spkcacheLength;
    // The two trailing arguments are the chunk's left and right context frame counts.
    const auto result = updater.update(state, call.embeddings, G, call.predictions, call.highRes, 0, 4);
    SCOPED_TRACE(nextId);
    EXPECT_EQ(state.fifoLength, step.fifo);
    EXPECT_EQ(state.spkcacheLength, step.cache);
    EXPECT_EQ(state.spkcacheCompressed, step.compressed);
    // The result is the core's 72 output frames, after the cache and FIFO rows.
    ASSERT_EQ(result.frameCount, 72);
    EXPECT_EQ(result.numSpeakers, kN);
    // Since highRes[i] == i, the output starts after (cache + FIFO) rows × 64 values; the fifth
    // step, with FIFO 36 and cache 0, starts at 2304.
    EXPECT_EQ(result.probabilities.front(), static_cast<float>((cacheBefore + fifoBefore) * kU * kN));
    EXPECT_EQ(result.probabilities.size(), 72u * kN);
    // The newest core row is the FIFO's last valid row.
    EXPECT_EQ(state.fifo[static_cast<std::size_t>(state.fifoLength - 1) * kD], nextId + 8);
    // Steps of 100 keep the 13 ids of one chunk from colliding with the next chunk's.
    nextId += 100;
  }
}

TEST(Nemotron3StateUpdater, AChunkWithoutCoreFramesMovesTheWholeFifo) {
  const auto updater = fastUpdater();
  Nemotron3StreamingState state(updater.config);
  state.fifoLength = 12;
  for (int r = 0; r < 12; ++r) state.fifo[static_cast<std::size_t>(r) * kD] = static_cast<float>(r + 1);
  // Packed rows are the 12 FIFO rows plus the 2 chunk frames; the cache starts empty.
  const auto call = callOver(12 + 2, 2, 500);
  // Two valid frames, both left context: no core.
  const auto result = updater.update(state, call.embeddings, 2, call.predictions, call.highRes, 2, 0);
  EXPECT_EQ(result.frameCount, 0);
  EXPECT_TRUE(result.probabilities.empty());
  EXPECT_EQ(state.fifoLength, 0);
  EXPECT_EQ(state.spkcacheLength, 12);
  EXPECT_EQ(state.spkcache[11 * kD], 12.0f);
  // The vacated FIFO buffer itself must read as zeros, not only its length.
  EXPECT_EQ(state.fifo, std::vector<float>(state.fifo.size(), 0.0f));
}

TEST(Nemotron3StateUpdater, OutputsShorterThanTheirSlicesAreRefusedAndLeaveTheState) {
  const auto updater = fastUpdater();
  Nemotron3StreamingState state(updater.config);
  state.fifoLength = 10;
  // The copy is compared with operator== after each refused call, so no field may change when
  // update throws.
  const auto before = state;
  const int G = updater.config.chunkEncFrames();
  const auto full = callOver(10 + G, G, 1);
  struct Row {
    const char* what;
    std::size_t embeddings, predictions, highRes;
  };
  // With 10 FIFO rows and 9 core rows, each row makes exactly one buffer one unit too short.
  // Predictions get 18 rows instead of 19, high-res gets one element less than 19 rows, and
  // embeddings get 8 core rows instead of 9.
  const Row rows[] = {
      {"predictions", full.embeddings.size(), static_cast<std::size_t>(10 + 8) * kN, full.highRes.size()},
      {"high-res", full.embeddings.size(), full.predictions.size(), static_cast<std::size_t>(10 + 9) * kU * kN - 1},
      {"embeddings", static_cast<std::size_t>(8) * kD, full.predictions.size(), full.highRes.size()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto error = testsupport::expectError<Nemotron3Error>([&] {
      updater.update(state, std::span(full.embeddings).first(row.embeddings), G,
                     std::span(full.predictions).first(row.predictions), std::span(full.highRes).first(row.highRes), 0,
                     4);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Nemotron3Error::Kind::inferenceFailed);
    EXPECT_EQ(state, before);
  }
}

// T candidate frames of the fast geometry (L = 264): embedding row t starts with 1000 + t.
struct Candidates {
  std::vector<float> embs, preds;
};
// All predictions start at 0.1, so no speaker counts as active until a test raises a value.
Candidates candidates(int frames) {
  Candidates c{std::vector<float>(static_cast<std::size_t>(frames) * kD, 0.0f),
               std::vector<float>(static_cast<std::size_t>(frames) * kN, 0.1f)};
  for (int t = 0; t < frames; ++t) c.embs[static_cast<std::size_t>(t) * kD] = 1000.0f + static_cast<float>(t);
  return c;
}

TEST(Nemotron3StateUpdater, CompressionKeepsActiveFramesAndFillsTheRestWithSilence) {
  const auto updater = fastUpdater();
  {
    // Speaker 0 active on frames 0-19 only: 20 kept rows in time order, 244 silence rows.
    auto c = candidates(270);
    for (int t = 0; t < 20; ++t) c.preds[static_cast<std::size_t>(t) * kN] = 0.9f;
    // 270 candidates exceed the 264 slots, so compression must choose which rows to keep.
    const auto [embs, preds] = updater.compressSpkcache(c.embs, c.preds, 270);
    ASSERT_EQ(embs.size(), 264u * kD);
    for (int slot = 0; slot < 264; ++slot) {
      const float marker = embs[static_cast<std::size_t>(slot) * kD];
      if (slot < 20) {
        EXPECT_EQ(marker, 1000.0f + static_cast<float>(slot));
        EXPECT_EQ(preds[static_cast<std::size_t>(slot) * kN], 0.9f);
      } else {
        EXPECT_EQ(marker, kSilence) << slot;
        // Silence slots carry zero predictions; speaker 3 is sampled as one such column.
        EXPECT_EQ(preds[static_cast<std::size_t>(slot) * kN + 3], 0.0f);
      }
    }
  }
  {
    // Speaker 2 never exceeds 0.5 (exactly 0.5 on frames 0-9): none of its frames stays.
    auto c = candidates(300);
    for (int t = 0; t < 10; ++t) c.preds[static_cast<std::size_t>(t) * kN + 2] = 0.5f;
    // Frames 10–154 belong to speaker 0 and 155–299 to speaker 1, which together are more active
    // frames than the 264 slots.
    for (int t = 10; t < 300; ++t) c.preds[static_cast<std::size_t>(t) * kN + (t < 155 ? 0 : 1)] = 0.9f;
    const auto [embs, preds] = updater.compressSpkcache(c.embs, c.preds, 300);
    int silence = 0;
    for (int slot = 0; slot < 264; ++slot) {
      const float marker = embs[static_cast<std::size_t>(slot) * kD];
      if (marker == kSilence) {
        ++silence;
      } else {
        // Any kept row must come from frame 10 onward, past the frames where only speaker 2 sits
        // at 0.5.
        EXPECT_GE(marker, 1010.0f) << slot;
      }
    }
    EXPECT_EQ(silence, 8);  // one placeholder per speaker
  }
}

TEST(Nemotron3StateUpdater, ScoresBoostsAndSelection) {
  const auto updater = fastUpdater();
  // Score of an active speaker (0.9) among silent ones (0.1): the others' ln 0.9 sum, its own
  // clipped ln 0.25, and ln 0.9 - ln 0.25 + ln 2.
  std::vector<float> preds(kN, 0.1f);
  preds[0] = 0.9f;
  const auto scores = updater.logPredScores(preds, 1);
  // The constant 0.6931472 below is ln 2. Relative to silentSum, speaker 1 trades one ln 0.9 term
  // for ln 0.25 and then adds ln 2.
  const float silentSum = 7 * std::log(0.9f) + std::log(0.25f);
  EXPECT_NEAR(scores[0], silentSum + std::log(0.9f) - std::log(0.25f) + 0.6931472f, 1e-5f);
  EXPECT_NEAR(scores[1], silentSum + std::log(0.25f) - std::log(0.9f) + 0.6931472f, 1e-5f);

  // Equal scores competing for the last boost place: the earlier frame wins.
  std::vector<float> boosted(6 * kN, -std::numeric_limits<float>::infinity());
  // Only speaker 0's column is finite; frames 2 and 5 tie at 1.0, and every other frame holds 0.5.
  for (int t = 0; t < 6; ++t) boosted[static_cast<std::size_t>(t) * kN] = t == 2 || t == 5 ? 1.0f : 0.5f;
  // With k = 1 and scale 1.0, only frame 2 gains ln 2, and tied frame 5 keeps its score.
  updater.boostTopKScores(boosted, 6, 1, 1.0f);
  EXPECT_FLOAT_EQ(boosted[2 * kN], 1.0f + 0.6931472f);
  EXPECT_FLOAT_EQ(boosted[5 * kN], 1.0f);
  updater.boostTopKScores(boosted, 6, 0, 1.0f);  // k = 0 changes nothing
  EXPECT_FLOAT_EQ(boosted[5 * kN], 1.0f);
}

}  // namespace nemotron3updatertests
