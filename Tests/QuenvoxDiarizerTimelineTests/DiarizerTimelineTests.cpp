/*
 * Checks the hysteresis that turns per-frame, per-slot activity values into speaker segments.
 * Values arrive in frames of numSpeakers entries: finalized frames move each slot's state and
 * advance the frame count, while tentative frames continue from that state without changing it and
 * only yield tentative segments, which each update replaces. Runs open and close against
 * thresholds, are bridged over gaps up to minFramesOff, dropped below minFramesOn and widened by
 * pads, and each segment carries an activity value. Also covered are the bounded prediction store,
 * rejected input, finalize and rebuild.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Support/ExpectError.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineError.hpp"

namespace quenvox {
namespace {

using testsupport::expectError;

// A segment as "slot:start-end" with the activity when asked, for comparing whole lists.
std::vector<std::string> timelineTestSpans(const std::vector<DiarizerSegment>& segments, bool withActivity = false) {
  std::vector<std::string> spans;
  for (const auto& s : segments) {
    std::ostringstream text;
    text << s.speakerIndex << ':' << s.startFrame << '-' << s.endFrame;
    if (withActivity) text << '@' << std::lround(s.activity * 100);
    spans.push_back(text.str());
  }
  return spans;
}

// One slot, with only minFramesOff changed from the defaults.
DiarizerTimelineConfig timelineTestConfig(std::int64_t minFramesOff = 0) {
  return DiarizerTimelineConfig{.numSpeakers = 1, .minFramesOff = minFramesOff};
}

TEST(DiarizerTimelineTest, HysteresisOverChunks) {
  struct Chunk {
    std::vector<float> finalized;
    std::vector<float> tentative;
    std::vector<std::string> finalizedSegments;
    std::vector<std::string> tentativeSegments;
  };
  struct Case {
    std::string name;
    DiarizerTimelineConfig config;
    std::vector<Chunk> chunks;
  };
  // In the threshold case 0.5 does not open a run, 0.6 does, the next 0.5 keeps it open and NaN
  // closes it at 3 with activity (0.6 + 0.5) / 2 = 0.55; then 0.6 and 0.4 give 4-5 at 60.
  const float nan = std::nanf("");
  // In the first case 0.8 and 0.9 open a run at frame 1 that 0.3 closes at 3, with activity (0.8 +
  // 0.9) / 2 = 0.85, and 0.7 opens one still open at the chunk end, reported as tentative 4-5. In
  // the gap case the two off frames ending chunk one leave the run open, frame 4 continues it and
  // three off frames close it as 0-5; its activity stays 90, so the bridged 0.1 frames are not
  // averaged in.
  const std::vector<Case> cases = {
      {"a run closes, the next one stays open",
       timelineTestConfig(),
       {{{0.2f, 0.8f, 0.9f, 0.3f, 0.7f}, {}, {"0:1-3@85"}, {"0:4-5@70"}}}},
      {"a gap within minFramesOff merges across chunks",
       timelineTestConfig(2),
       {{{0.9f, 0.9f, 0.1f, 0.1f}, {}, {}, {"0:0-2@90"}}, {{0.9f, 0.1f, 0.1f, 0.1f}, {}, {"0:0-5@90"}, {}}}},
      {"runs shorter than minFramesOn are dropped",
       {.minFramesOn = 2},
       {{{0.1f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f}, {}, {"0:3-5@90"}, {}}}},
      {"pads widen and lengthen the minimum",
       {.onsetPadFrames = 1, .offsetPadFrames = 1, .minFramesOn = 2},
       {{std::vector<float>(10, 0.0f), {}, {}, {}}, {{0.9f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {}, {"0:9-13@90"}, {}}}},
      {"the thresholds are strict for onset, inclusive for offset, and NaN closes",
       timelineTestConfig(),
       {{{0.5f, 0.6f, 0.5f, nan, 0.6f, 0.4f}, {}, {"0:1-3@55", "0:4-5@60"}, {}}}},
      {"provisional frames never move the state",
       timelineTestConfig(),
       {{{}, {0.9f, 0.9f}, {}, {"0:0-2@90"}}, {{}, {0.1f, 0.9f, 0.9f}, {}, {"0:1-3@90"}}, {{0.1f}, {}, {}, {}}}},
      {"an open run continues into the provisional frames",
       timelineTestConfig(),
       {{{0.1f, 0.9f}, {0.7f, 0.1f}, {}, {"0:1-3@80"}}, {{0.7f, 0.1f}, {}, {"0:1-3@80"}, {}}}},
      {"two slots are handled apart, in slot order",
       {.numSpeakers = 2},
       {{{0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f}, {}, {"0:0-1@90", "1:1-2@90"}, {}}}},
      {"logit activity is averaged as log-odds",
       {.activityType = DiarizerActivityType::logits},
       {{{0.5f, 0.75f, 0.25f}, {}, {"0:1-2@110"}, {}}}},
  };
  // Tentative values are numbered from the finalized count, so a second tentative-only chunk
  // starts again at frame 0, and an open run running into tentative frames averages 0.9 and 0.7 to
  // 80.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    DiarizerTimeline timeline(row.config);
    for (const auto& chunk : row.chunks) {
      // Every segment's flag must match the list it is reported in.
      const auto update = timeline.addPredictions(chunk.finalized, chunk.tentative);
      EXPECT_EQ(timelineTestSpans(update.finalizedSegments, true), chunk.finalizedSegments);
      EXPECT_EQ(timelineTestSpans(update.tentativeSegments, true), chunk.tentativeSegments);
      for (const auto& segment : update.finalizedSegments) EXPECT_TRUE(segment.isFinalized);
      for (const auto& segment : update.tentativeSegments) EXPECT_FALSE(segment.isFinalized);
    }
  }
}

TEST(DiarizerTimelineTest, TheWorkedExampleFillsTheSpeakerAndTheStore) {
  DiarizerTimeline timeline(timelineTestConfig());
  const auto update = timeline.addPredictions({0.2f, 0.8f, 0.9f, 0.3f, 0.7f}, {});
  // The chunk result gives where this chunk's frames start and how many were finalized.
  EXPECT_EQ(update.chunkResult.startFrame, 0);
  EXPECT_EQ(update.chunkResult.finalizedFrameCount, 5);
  const auto speakers = timeline.speakers();
  ASSERT_EQ(speakers.size(), 1u);
  const auto& speaker = speakers.at(0);
  EXPECT_EQ(timelineTestSpans(speaker->finalizedSegments()), std::vector<std::string>{"0:1-3"});
  EXPECT_EQ(timelineTestSpans(speaker->tentativeSegments()), std::vector<std::string>{"0:4-5"});
  EXPECT_EQ(timeline.numFinalizedFrames(), 5);
  // probability reads the store by slot and absolute frame; a frame not yet finalized, or a slot
  // outside 0..numSpeakers-1, gives NaN.
  EXPECT_EQ(timeline.probability(0, 2), 0.9f);
  EXPECT_TRUE(std::isnan(timeline.probability(0, 5)));
  EXPECT_TRUE(std::isnan(timeline.probability(1, 2)));
  EXPECT_TRUE(std::isnan(timeline.probability(-1, 2)));
  EXPECT_TRUE(timeline.hasSegments());
  EXPECT_FLOAT_EQ(timeline.duration(), 0.4f);

  // The next update replaces the tentative segments wholesale.
  const auto next = timeline.addPredictions({}, {0.1f});
  // The tentative 0.1 at frame 5 closes the open run there, so the list is again just 4-5;
  // tentative values start at frame 5, the finalized count, so frames 4 and 6 give NaN.
  EXPECT_EQ(timelineTestSpans(next.tentativeSegments), std::vector<std::string>{"0:4-5"});
  EXPECT_EQ(speaker->tentativeSegmentCount(), 1);
  EXPECT_EQ(timeline.tentativeProbability(0, 5), 0.1f);
  EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 4)));
  EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 6)));
}

TEST(DiarizerTimelineTest, MisalignedChunksChangeNothing) {
  DiarizerTimeline timeline(DiarizerTimelineConfig{.numSpeakers = 2});
  timeline.addPredictions({0.9f, 0.1f}, {});
  const auto before = timeline.takeSnapshot();
  // Seven values cannot split into frames of 2 slots; one tentative value and a one-value rebuild
  // are refused the same way.
  const auto finalized = expectError<DiarizerTimelineError>(
      [&] { timeline.addPredictions(std::vector<float>(7, 0.9f), {}); }, &DiarizerTimelineError::localizedDescription);
  EXPECT_EQ(finalized, "The number of finalized predictions (7) isn't a multiple of the speaker count (2).");
  EXPECT_EQ(expectError<DiarizerTimelineError>([&] { timeline.addPredictions({0.9f, 0.9f}, {0.1f}); },
                                               &DiarizerTimelineError::kind),
            DiarizerTimelineError::Kind::misalignedTentativePredictions);
  expectError<DiarizerTimelineError>([&] { timeline.rebuild({0.1f}, {}, false, true); });
  // After the three refused calls the frame count, the store and slot 0's open tentative run are
  // as they were.
  EXPECT_EQ(timeline.numFinalizedFrames(), 1);
  EXPECT_EQ(timeline.finalizedPredictions(), before.finalizedPredictions);
  EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1);

  // Zero slots is refused at construction.
  EXPECT_EQ(expectError<DiarizerTimelineError>([] { DiarizerTimeline({.numSpeakers = 0}); },
                                               &DiarizerTimelineError::kind),
            DiarizerTimelineError::Kind::invalidConfiguration);
}

TEST(DiarizerTimelineTest, StoreBoundsAndSegmentStorageFollowTheConfiguration) {
  DiarizerTimeline bounded(DiarizerTimelineConfig{.numSpeakers = 2, .maxStoredFrames = 2});
  // With 2 slots and room for 2 frames only the last 4 values stay, frames 3 and 4 of the 5 added:
  // frame 4 slot 0 reads 8, frame 3 slot 1 reads 7, and the evicted frame 2 gives NaN.
  bounded.addPredictions({0, 1, 2, 3, 4, 5}, {});
  bounded.addPredictions({6, 7, 8, 9}, {});
  EXPECT_EQ(bounded.finalizedPredictions(), (std::vector<float>{6, 7, 8, 9}));
  EXPECT_EQ(bounded.numFinalizedFrames(), 5);
  EXPECT_TRUE(std::isnan(bounded.probability(0, 2)));
  EXPECT_EQ(bounded.probability(0, 4), 8.0f);
  EXPECT_EQ(bounded.probability(1, 3), 7.0f);

  DiarizerTimeline none(DiarizerTimelineConfig{.maxStoredFrames = 0});
  // A store size of 0 keeps nothing, so even the newest frame reads NaN.
  none.addPredictions({0.9f, 0.9f}, {});
  EXPECT_TRUE(none.finalizedPredictions().empty());
  EXPECT_TRUE(std::isnan(none.probability(0, 1)));

  DiarizerTimeline unstored(DiarizerTimelineConfig{.storeSegments = false});
  // With segment storage off the update still reports its segments, but no speaker is created.
  const auto update = unstored.addPredictions({0.9f, 0.1f, 0.9f}, {});
  EXPECT_EQ(timelineTestSpans(update.finalizedSegments), std::vector<std::string>{"0:0-1"});
  EXPECT_EQ(timelineTestSpans(update.tentativeSegments), std::vector<std::string>{"0:2-3"});
  EXPECT_TRUE(unstored.speakers().empty());
  EXPECT_FALSE(unstored.hasSegments());
}

TEST(DiarizerTimelineTest, FinalizeMakesEverythingFinalButKeepsFlags) {
  DiarizerTimeline timeline(DiarizerTimelineConfig{.numSpeakers = 2});
  // One finalized frame and two tentative frames, each of 2 slots.
  timeline.addPredictions({0.9f, 0.1f}, {0.9f, 0.9f, 0.1f, 0.9f});
  const auto speaker0 = timeline.speakers().at(0);
  const auto speaker1 = timeline.speakers().at(1);
  EXPECT_EQ(timeline.numTentativeFrames(), 2);
  // finalize folds the tentative frames into the store and count, so frame 2 slot 1 now reads 0.9,
  // and moves each speaker's tentative segments into its finalized list with isFinalized left
  // false: slot 0 holds 0-2 and slot 1 holds 1-3.
  timeline.finalize();
  EXPECT_EQ(timeline.numFinalizedFrames(), 3);
  EXPECT_TRUE(timeline.tentativePredictions().empty());
  EXPECT_EQ(timeline.probability(1, 2), 0.9f);
  EXPECT_EQ(speaker0->tentativeSegmentCount(), 0);
  EXPECT_EQ(timelineTestSpans(speaker0->finalizedSegments()), std::vector<std::string>{"0:0-2"});
  EXPECT_FALSE(speaker0->finalizedSegments().back().isFinalized);
  EXPECT_EQ(timelineTestSpans(speaker1->finalizedSegments()), std::vector<std::string>{"1:1-3"});
}

TEST(DiarizerTimelineTest, RebuildRecomputesFromCompleteArrays) {
  const DiarizerTimelineConfig config{.numSpeakers = 1, .maxStoredFrames = 3};
  DiarizerTimeline timeline(config);
  timeline.addPredictions({0.9f, 0.9f, 0.9f}, {});
  timeline.upsertSpeaker("Ada", 0);
  // The rebuild discards the earlier 3 frames and recomputes from frame 0 over 5 finalized and 1
  // tentative values; the named speaker is kept, the tentative run 4-6 lands among its finalized
  // segments, the count becomes 6, and the store, capped at 3 frames, holds the last three values
  // of both lists together.
  const auto update = timeline.rebuild({0.1f, 0.9f, 0.1f, 0.1f, 0.9f}, {0.9f}, true, true);
  EXPECT_EQ(update.chunkResult.startFrame, 0);
  EXPECT_EQ(update.chunkResult.finalizedFrameCount, 5);
  EXPECT_EQ(update.chunkResult.tentativeFrameCount, 1);
  EXPECT_EQ(timelineTestSpans(update.finalizedSegments), std::vector<std::string>{"0:1-2"});
  EXPECT_EQ(timelineTestSpans(update.tentativeSegments), std::vector<std::string>{"0:4-6"});
  const auto speaker = timeline.speakers().at(0);
  EXPECT_EQ(speaker->name(), "Ada");
  EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
  EXPECT_EQ(timelineTestSpans(speaker->finalizedSegments()), (std::vector<std::string>{"0:1-2", "0:4-6"}));
  EXPECT_TRUE(timeline.tentativePredictions().empty());
  EXPECT_EQ(timeline.numFinalizedFrames(), 6);
  EXPECT_EQ(timeline.finalizedPredictions(), (std::vector<float>{0.1f, 0.9f, 0.9f}));

  // Building from an array puts its runs into an unnamed speaker's finalized list, so 0.9, 0.9,
  // 0.1 gives 0-2; three values for 2 slots throw.
  const DiarizerTimeline built(std::vector<float>{0.9f, 0.9f, 0.1f}, config, true);
  EXPECT_EQ(timelineTestSpans(built.speakers().at(0)->finalizedSegments()), std::vector<std::string>{"0:0-2"});
  EXPECT_EQ(built.speakers().at(0)->name(), std::nullopt);
  EXPECT_THROW(DiarizerTimeline(std::vector<float>{0.1f, 0.2f, 0.3f}, DiarizerTimelineConfig{.numSpeakers = 2}),
               DiarizerTimelineError);
}

}  // namespace
}  // namespace quenvox
