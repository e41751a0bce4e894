/*
 * Checks the diarizer timeline's value types against exact expectations: config defaults and
 * presets, conversion of seconds to whole frames, refusal of configurations and conversions that
 * cannot hold, activity evaluation, segment ordering and merging, per-chunk probability lookups
 * and error texts. Each test builds its own values and asserts on them directly, so the tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Support/ExpectError.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerChunkResult.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerSegment.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineConfig.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineError.hpp"

namespace quenvox {
namespace {

using testsupport::expectError;

TEST(DiarizerTimelineConfigTest, DefaultsAndPresets) {
  const DiarizerTimelineConfig plain;
  EXPECT_EQ(plain.numSpeakers, 1);
  EXPECT_EQ(plain.frameDurationSeconds, 0.08f);
  EXPECT_EQ(plain, DiarizerTimelineConfig::defaultConfig());
  EXPECT_EQ(plain.maxStoredFrames, std::nullopt);
  EXPECT_TRUE(plain.storeSegments);

  const auto& sortformer = DiarizerTimelineConfig::sortformerDefault();
  EXPECT_EQ(sortformer.numSpeakers, 4);
  EXPECT_EQ(sortformer.activityType, DiarizerActivityType::sigmoids);
  // The Sortformer preset is the same config that defaultConfig builds from 4 speakers and 0.08 s
  // frames.
  EXPECT_EQ(sortformer, DiarizerTimelineConfig::defaultConfig(4, 0.08f));
}

TEST(DiarizerTimelineConfigTest, SecondsRoundToFramesHalvesAwayFromZero) {
  struct Case {
    float seconds;
    std::int64_t frames;
  };
  // Each value is divided by the default 0.08 s frame and rounded half away from zero. For
  // example, 0.1 gives 1.25 → 1, 0.2 gives 2.5 → 3, -0.2 gives -2.5 → -3, 0.16 gives 2 and 0.28
  // gives 3.5 → 4.
  const Case cases[] = {{0.1f, 1}, {0.2f, 3}, {-0.2f, -3}, {0.0f, 0}, {0.16f, 2}, {0.28f, 4}};
  for (const auto& row : cases) {
    DiarizerTimelineConfig config;
    config.setOnsetPadSeconds(row.seconds);
    EXPECT_EQ(config.onsetPadFrames, row.frames) << row.seconds;
  }
  DiarizerTimelineConfig config;
  config.setOnsetPadSeconds(0.2f);
  // Reading back multiplies the stored frames by the frame duration, so 0.2 s is stored as 3
  // frames and returns as 3 × 0.08 = 0.24 s, not the value that was set.
  EXPECT_FLOAT_EQ(config.onsetPadSeconds(), 0.24f);

  const auto fromSeconds = DiarizerTimelineConfig::fromSeconds(
      {.numSpeakers = 2, .onsetPadSeconds = 0.2f, .offsetPadSeconds = 0.1f, .minDurationOn = 0.4f, .minDurationOff = 0.5f});
  EXPECT_EQ(fromSeconds.numSpeakers, 2);
  EXPECT_EQ(fromSeconds.onsetPadFrames, 3);
  EXPECT_EQ(fromSeconds.offsetPadFrames, 1);
  // 0.4 / 0.08 = 5 frames on, 0.5 / 0.08 = 6.25 rounds to 6 frames off, and the 0.1 s offset pad
  // gives 1.25 → 1.
  EXPECT_EQ(fromSeconds.minFramesOn, 5);
  EXPECT_EQ(fromSeconds.minFramesOff, 6);
}

TEST(DiarizerTimelineConfigTest, UnconvertibleSecondsAndConfigurationsAreRefused) {
  const float inf = std::numeric_limits<float>::infinity();
  // Every pair is refused: infinite or NaN seconds, a zero frame duration, and 1e30 / 1e-10 = 1e40
  // frames, far beyond what a 64-bit frame count holds.
  const float cases[][2] = {{inf, 0.08f}, {std::nanf(""), 0.08f}, {0.5f, 0.0f}, {1e30f, 1e-10f}, {-inf, 0.08f}};
  for (const auto& [seconds, frame] : cases) {
    EXPECT_EQ(expectError<DiarizerTimelineError>([&] { (void)secondsToFrames(seconds, frame); },
                                                 &DiarizerTimelineError::kind),
              DiarizerTimelineError::Kind::invalidConfiguration)
        << seconds << " / " << frame;
  }
  DiarizerTimelineConfig config;
  expectError<DiarizerTimelineError>([&] { config.setMinDurationOff(inf); });
  EXPECT_EQ(config.minFramesOff, 0);  // a refused value leaves the field as it was

  // Each row changes one field and keeps the rest at their defaults. validate() refuses a speaker
  // count below one, a zero or NaN frame duration, negative frame counts and a negative
  // stored-frame limit.
  const DiarizerTimelineConfig invalid[] = {
      {.numSpeakers = 0},
      {.numSpeakers = -2},
      {.frameDurationSeconds = 0},
      {.frameDurationSeconds = std::nanf("")},
      {.onsetPadFrames = -1},
      {.minFramesOff = -1},
      {.maxStoredFrames = -1},
  };
  for (const auto& row : invalid) {
    EXPECT_EQ(expectError<DiarizerTimelineError>([&] { row.validate(); }, &DiarizerTimelineError::kind),
              DiarizerTimelineError::Kind::invalidConfiguration);
  }
}

// Sigmoid activity passes values through unchanged. Logit activity maps 0.5 to 0, and maps inputs
// of exactly 1 and 0 to finite values near +13.8 and -13.8 rather than to infinities.
TEST(DiarizerActivityTypeTest, EvaluationClampsLogits) {
  EXPECT_EQ(evaluateActivity(DiarizerActivityType::sigmoids, 0.3f), 0.3f);
  EXPECT_NEAR(evaluateActivity(DiarizerActivityType::logits, 1.0f), 13.8f, 0.05f);
  EXPECT_NEAR(evaluateActivity(DiarizerActivityType::logits, 0.0f), -13.8f, 0.05f);
  EXPECT_EQ(evaluateActivity(DiarizerActivityType::logits, 0.5f), 0.0f);
  EXPECT_EQ(evaluationFunction(DiarizerActivityType::logits)(0.5f), 0.0f);
}

TEST(DiarizerSegmentTest, EqualityAndOrderByPosition) {
  DiarizerSegment a(1, 3, 10, true, 0.08f, 0.9f);
  DiarizerSegment b(1, 3, 10, false, 0.04f, 0.1f);
  // Each segment gets its own id, yet equality ignores it, along with the finalized flag, frame
  // duration and activity, which are the only fields in which these two differ.
  EXPECT_FALSE(a.id == b.id);
  EXPECT_EQ(a, b);

  std::vector<DiarizerSegment> segments{{1, 3, 10, true, 0.08f}, {0, 3, 8, true, 0.08f}, {0, 2, 20, true, 0.08f}};
  // Sorting puts the lowest start frame first. The last check shows that segments with equal start
  // and end frames fall back to the speaker index.
  std::sort(segments.begin(), segments.end());
  EXPECT_EQ(segments[0].startFrame, 2);
  EXPECT_EQ(segments[1].endFrame, 8);
  EXPECT_EQ(segments[2].endFrame, 10);
  EXPECT_TRUE(DiarizerSegment(0, 3, 8, true, 0.08f) < DiarizerSegment(1, 3, 8, true, 0.08f));
}

TEST(DiarizerSegmentTest, ViewsOverlapAndAbsorb) {
  DiarizerSegment segment(2, 5, 15, true, 0.08f, 0.5f);
  // With 0.08 s frames, frames 5 to 15 span 10 frames, which is 0.8 s, running from 0.4 s to 1.2
  // s.
  EXPECT_EQ(segment.length(), 10);
  EXPECT_FLOAT_EQ(segment.duration(), 0.8f);
  EXPECT_FLOAT_EQ(segment.startTime(), 0.4f);
  EXPECT_FLOAT_EQ(segment.endTime(), 1.2f);
  EXPECT_EQ(segment.speakerLabel(), "Speaker 2");

  // Segments that only touch at frame 10 count as overlapping, while a gap between frames 9 and 10
  // does not.
  EXPECT_TRUE(DiarizerSegment(0, 0, 10, true, 0.08f).overlaps(DiarizerSegment(0, 10, 20, true, 0.08f)));
  EXPECT_FALSE(DiarizerSegment(0, 0, 9, true, 0.08f).overlaps(DiarizerSegment(0, 10, 20, true, 0.08f)));

  const auto id = segment.id;
  // Absorbing widens the range to the union, 5 to 30, and weights activity by length: (10 × 0.5 +
  // 10 × 1.0) / 20 = 0.75. The speaker, the true finalized flag and the id stay this segment's
  // own.
  segment.absorb(DiarizerSegment(0, 20, 30, false, 0.08f, 1.0f));
  EXPECT_EQ(segment.startFrame, 5);
  EXPECT_EQ(segment.endFrame, 30);
  EXPECT_FLOAT_EQ(segment.activity, 0.75f);
  EXPECT_EQ(segment.speakerIndex, 2);
  EXPECT_TRUE(segment.isFinalized);
  EXPECT_EQ(segment.id, id);

  DiarizerSegment empty(0, 4, 4, true, 0.08f, 0.7f);
  // With two zero-length segments there is no length to weight by, and the merged activity is 0.
  empty.absorb(DiarizerSegment(0, 4, 4, true, 0.08f, 0.9f));
  EXPECT_EQ(empty.activity, 0.0f);
  // Extending never shrinks a segment: an end of 3 or a start of 6 would move the bounds inward,
  // so both stay at 4.
  empty.extendEnd(3);
  empty.extendStart(6);
  EXPECT_EQ(empty.startFrame, 4);
  EXPECT_EQ(empty.endFrame, 4);

  // Times round to frames the same way pads do: 0.2 / 0.08 = 2.5 → 3 and 1.0 / 0.08 = 12.5 → 13.
  const auto timed = DiarizerSegment::fromTimes(1, 0.2f, 1.0f, true, 0.08f);
  EXPECT_EQ(timed.startFrame, 3);
  EXPECT_EQ(timed.endFrame, 13);
}

TEST(DiarizerChunkResultTest, LookupsAnswerZeroOutsideTheData) {
  // Predictions are stored frame by frame with the speaker count as stride. This chunk has 2
  // finalized frames of 2 speakers, then 1 tentative frame that starts at 10 + 2 = 12.
  const DiarizerChunkResult chunk{.startFrame = 10,
                                  .finalizedPredictions = {0.1f, 0.2f, 0.3f, 0.4f},
                                  .finalizedFrameCount = 2,
                                  .tentativePredictions = {0.5f, 0.6f},
                                  .tentativeFrameCount = 1};
  EXPECT_EQ(chunk.tentativeStartFrame(), 12);
  // Speaker 1 of frame 1 reads index 1 × 2 + 1 = 3, which is 0.4. Tentative speaker 1 of frame 0
  // reads index 1, which is 0.6.
  EXPECT_EQ(chunk.probability(1, 1, 2), 0.4f);
  EXPECT_EQ(chunk.tentativeProbability(1, 0, 2), 0.6f);
  struct Case {
    int speaker;
    std::int64_t frame;
  };
  // A frame at or past the frame count, a speaker at or past the speaker count, and negative
  // indices all read as 0.
  for (const auto& row : {Case{0, 2}, Case{2, 0}, Case{-1, 0}, Case{0, -1}}) {
    EXPECT_EQ(chunk.probability(row.speaker, row.frame, 2), 0.0f);
    EXPECT_EQ(chunk.tentativeProbability(row.speaker, row.frame, 2), 0.0f);
  }
  // A frame count larger than the array never reads past it.
  DiarizerChunkResult lying;
  lying.finalizedPredictions = {0.1f};
  lying.finalizedFrameCount = 5;
  // Frame 3 lies within the claimed count of 5 but past the single stored value, and it still
  // reads 0.
  EXPECT_EQ(lying.probability(0, 3, 1), 0.0f);
}

TEST(DiarizerTimelineErrorTest, Descriptions) {
  // Each description embeds the prediction count and the speaker count that fails to divide it.
  EXPECT_EQ(DiarizerTimelineError::misalignedTentativePredictions(7, 4).localizedDescription(),
            "The number of tentative predictions (7) isn't a multiple of the speaker count (4).");
  EXPECT_EQ(DiarizerTimelineError::misalignedFinalizedPredictions(9, 2).localizedDescription(),
            "The number of finalized predictions (9) isn't a multiple of the speaker count (2).");
}

}  // namespace
}  // namespace quenvox
