// Speculative blank decoding: windows of K frames scored with one prediction-network call and
// one batched-joint call, rows past a short window zero, the first emitting row drained and
// the next window started after it; the window batch packed from projected frames of any
// layout, and the batched scores read through their element type and strides.

#include <gtest/gtest.h>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronBatchedLogits.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronSpeculativeWindow.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Support/ExpectError.hpp"
#include "MultilingualStream.hpp"

namespace quenvox::multilingualtest {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;
using Frames = std::vector<std::vector<std::int64_t>>;
using testsupport::laidOutArray;
using testsupport::tokenPlan;

const std::set<std::string> kSpeculative{"decoder", "joint", "joint_noencproj_batched"};

// The frames each batched-joint call was given, row by row (0 for a zero row).
Frames windows(const MultilingualStream& stream) {
  Frames frames;
  const auto calls = stream.calls->calls();
  const auto given = stream.calls->frames();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].model == "joint_noencproj_batched") frames.push_back(given[i]);
  }
  return frames;
}

// 14 frames in windows of 8: frames 0-7 are blank; the window of frames 8-13 (two zero rows)
// hits at its third row, frame 10, which is emitted and drained; then frames 11-13.
TEST(MultilingualSpeculative, WalksAChunkWindowByWindow) {
  MultilingualStream stream({.models = kSpeculative,
                             .encoderFrames = 14,
                             .batchedProjShape = {1, 8, 640},
                             .script = tokenPlan({{11, {5}}}, kBlank)});
  const auto before = stream.manager.statistics();
  stream.decodeChunks(1);
  EXPECT_EQ(windows(stream), (Frames{{1, 2, 3, 4, 5, 6, 7, 8},
                                     {9, 10, 11, 12, 13, 14, 0, 0},
                                     {12, 13, 14, 0, 0, 0, 0, 0}}));
  // Each window runs the prediction network on the token so far; the drain of frame 10 runs
  // the bare pair once, from the hit token, and finds the blank.
  EXPECT_EQ(stream.models(), (std::vector<std::string>{"decoder", "joint_noencproj_batched", "decoder",
                                                       "joint_noencproj_batched", "decoder", "joint", "decoder",
                                                       "joint_noencproj_batched"}));
  std::vector<std::int64_t> fed;
  for (const auto& call : stream.calls->calls()) {
    if (call.model == "decoder") fed.push_back(*call.token);
  }
  EXPECT_EQ(fed, (std::vector<std::int64_t>{kBlank, kBlank, 5, 5}));
  // The encoder and the windows use the models' output arrays; the drain's bare calls fresh
  // options.
  EXPECT_EQ(stream.calls->backed(), (std::vector<bool>{true, true, true, true, true, false, false, true, true}));
  const auto after = stream.manager.statistics();
  EXPECT_EQ(after.specWindowsTotal - before.specWindowsTotal, 3);
  EXPECT_EQ(after.specWindowsAllBlank - before.specWindowsAllBlank, 2);
  EXPECT_EQ(after.specWindowsHitNonBlank - before.specWindowsHitNonBlank, 1);
  ASSERT_EQ(stream.manager.getTokenTimings().size(), 1u);
  EXPECT_DOUBLE_EQ(stream.manager.getTokenTimings()[0].startTime, 0.8);

  // The window batch stays for the next chunk.
  const auto batch = stream.manager.stepBuffers().encProjBatchReusable;
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->frames(), 8);
  stream.decodeChunks(1);
  EXPECT_EQ(stream.manager.stepBuffers().encProjBatchReusable, batch);
}

TEST(MultilingualSpeculative, AChunkWithoutFramesScoresNoWindow) {
  MultilingualStream stream({.models = kSpeculative, .encoderFrames = 0});
  stream.decodeChunks(1);
  EXPECT_TRUE(stream.models().empty());
  EXPECT_EQ(stream.manager.statistics().specWindowsTotal, 0);
}

// The stream of the route table (windows of 3 over chunks of 4) with the projected frames and
// the batched scores in every layout a model may give.
TEST(MultilingualSpeculative, ReadsProjectionsAndScoresOfEveryLayout) {
  struct Case {
    const char* what;
    MLMultiArrayDataType projection, scores;
    bool strided;
  };
  const Case cases[] = {
      {"float32", MLMultiArrayDataType::float32, MLMultiArrayDataType::float32, false},
      {"float16 scores", MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, false},
      {"strided float32 scores", MLMultiArrayDataType::float32, MLMultiArrayDataType::float32, true},
      {"strided float16 scores", MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, true},
      {"float16 projections", MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MultilingualStream stream({.models = kSpeculative,
                               .encoderFrames = 4,
                               .batchedProjShape = {1, 3, 640},
                               .script = tokenPlan({{2, {5, 6}}, {4, {kFrTag}}, {9, {8, 9}}, {12, {11}}}, kBlank),
                               .encoderProjType = c.projection,
                               .batchedLogitsType = c.scores,
                               .stridedBatchedLogits = c.strided});
    stream.decodeChunks(3);
    EXPECT_EQ(stream.manager.accumulatedTokenIds(), (std::vector<std::int64_t>{5, 6, kFrTag, 8, 9, 11}));
    EXPECT_EQ(stream.manager.statistics().specWindowsHitNonBlank, 4);
  }
}

TEST(MultilingualSpeculative, ABiasCandidateTurnsABlankRowIntoAHit) {
  MultilingualStream stream({.models = kSpeculative, .pieces = {{5, "\u2581w5"}, {6, "six"}}});
  stream.manager.setCustomVocabulary({CustomVocabularyTerm(CustomVocabularyTerm::Fields{.text = "w5six"})});
  stream.decodeChunks(1);
  const auto ids = stream.manager.accumulatedTokenIds();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), 5);  // every row is blank to the model
  EXPECT_EQ(stream.manager.statistics().specWindowsAllBlank, 0);
}

// --- The window batch ---

float frameCode(std::int64_t frame, std::int64_t channel) { return static_cast<float>(frame * 64 + channel % 64); }

TEST(MultilingualSpeculativeWindow, PacksTheWindowsFramesAndZerosTheRest) {
  const std::shared_ptr<MLMultiArray> projections[] = {
      laidOutArray({1, 5, 640}, frameCode),
      laidOutArray({1, 5, 640}, frameCode, MLMultiArrayDataType::float16),
      laidOutArray({1, 5, 640}, frameCode, MLMultiArrayDataType::float32, Shape{5 * 700, 700, 1}),
      laidOutArray({1, 5, 640}, frameCode, MLMultiArrayDataType::float32, Shape{5 * 640, 1, 5}),
  };
  for (const auto& projection : projections) {
    NemotronSpeculativeWindow window(4);
    window.pack(*projection, 0, 4);
    window.pack(*projection, 3, 2);  // frames 3 and 4, then two zero rows
    const auto& batch = *window.batch();
    ASSERT_EQ(batch.shape(), (Shape{1, 4, 640}));
    ASSERT_TRUE(batch.isContiguous());
    for (const std::int64_t channel : {0, 1, 333, 639}) {
      EXPECT_EQ(batch.value(0 * 640 + channel), frameCode(3, channel));
      EXPECT_EQ(batch.value(1 * 640 + channel), frameCode(4, channel));
      EXPECT_EQ(batch.value(2 * 640 + channel), 0);
      EXPECT_EQ(batch.value(3 * 640 + channel), 0);
    }
  }
}

TEST(MultilingualSpeculativeWindow, RefusesWhatItCannotPack) {
  NemotronSpeculativeWindow window(4);
  const auto fits = laidOutArray({1, 5, 640}, frameCode);
  const auto refused = [&](const MLMultiArray& projection, std::int64_t first, std::int64_t count) {
    const auto error = testsupport::expectError<ASRError>([&] { window.pack(projection, first, count); });
    return error && error->kind() == ASRError::Kind::processingFailed;
  };
  EXPECT_TRUE(refused(*laidOutArray({1, 5, 512}, frameCode), 0, 4));  // not 640 wide
  EXPECT_TRUE(refused(*laidOutArray({5, 640}, frameCode), 0, 4));
  EXPECT_TRUE(refused(*laidOutArray({1, 5, 640}, frameCode, MLMultiArrayDataType::int32), 0, 4));
  EXPECT_TRUE(refused(*fits, 3, 3));  // past the last frame
  EXPECT_TRUE(refused(*fits, 0, 5));  // wider than the window
  EXPECT_TRUE(refused(*fits, 0, 0));
}

// --- The batched scores ---

TEST(MultilingualBatchedLogits, ReadsRowsThroughTheirLayout) {
  // Row r: the best score at 3 + r, once more at the end of row 2 (a tie: the first wins), and
  // NaN at 0 of row 1. Rows 3 and 4 say nothing (NaN, -infinity): they give the blank.
  const auto score = [](std::int64_t row, std::int64_t token) {
    if (row == 3) return std::numeric_limits<float>::quiet_NaN();
    if (row == 4) return token % 2 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    if (row == 1 && token == 0) return std::numeric_limits<float>::quiet_NaN();
    return token == 3 + row || (row == 2 && token == 9) ? 2.0f : static_cast<float>(token % 3) * 0.25f;
  };
  constexpr std::int64_t blank = 7;
  const std::shared_ptr<MLMultiArray> layouts[] = {
      laidOutArray({1, 5, 1, 10}, score),
      laidOutArray({1, 5, 1, 10}, score, MLMultiArrayDataType::float16),
      laidOutArray({1, 5, 1, 10}, score, MLMultiArrayDataType::float32, Shape{5 * 16, 16, 10, 1}),
      laidOutArray({1, 5, 1, 10}, score, MLMultiArrayDataType::float32, Shape{50, 1, 50, 5}),
      laidOutArray({1, 6, 1, 10}, score),  // more rows than the window
  };
  for (const auto& layout : layouts) {
    const NemotronBatchedLogits rows(*layout, 5);
    EXPECT_EQ(rows.vocabulary(), 10);
    EXPECT_EQ(rows.argmax(0, blank), 3);
    EXPECT_EQ(rows.argmax(1, blank), 4);
    EXPECT_EQ(rows.argmax(2, blank), 5);
    EXPECT_EQ(rows.argmax(3, blank), blank);
    EXPECT_EQ(rows.argmax(4, blank), blank);
    EXPECT_EQ(rows.at(2, 9), 2.0f);
    EXPECT_EQ(rows.at(1, 2), 0.5f);
  }
  const auto refused = [](const MLMultiArray& logits) {
    const auto error = testsupport::expectError<ASRError>([&] { NemotronBatchedLogits rows(logits, 5); });
    return error && error->kind() == ASRError::Kind::processingFailed;
  };
  EXPECT_TRUE(refused(*laidOutArray({1, 4, 1, 10}, score)));  // fewer rows than the window
  EXPECT_TRUE(refused(*laidOutArray({1, 5, 10}, score)));
  EXPECT_TRUE(refused(*laidOutArray({1, 5, 1, 10}, score, MLMultiArrayDataType::int32)));
}

}  // namespace
}  // namespace quenvox::multilingualtest
