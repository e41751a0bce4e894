/*
 * Checks DiarizerSpeaker, which holds an optional name, a slot index and two segment lists,
 * finalized and tentative. Appends route by each segment's flag, totals span both lists, and pops
 * take the tentative list first. finalize moves tentative segments to the end of the finalized
 * list without flipping their flags. Snapshots restore segments and name under a new id, and a
 * rollback can keep the current name.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerSpeaker.hpp"

namespace quenvox {
namespace {

// Every segment here belongs to index 3; the durations checked below equal frame counts times
// 0.08.
DiarizerSegment speakerTestSegment(std::int64_t start, std::int64_t end, bool finalized) {
  return DiarizerSegment(3, start, end, finalized, 0.08f);
}

// Without a name the description is "Speaker" plus the current index, so it follows reassign.
TEST(DiarizerSpeakerTest, DescriptionAndRename) {
  DiarizerSpeaker speaker(DiarizerUUID::random(), 3);
  EXPECT_EQ(speaker.description(), "Speaker 3");
  speaker.rename("Ada");
  EXPECT_EQ(speaker.description(), "Ada");
  speaker.reassign(1);
  EXPECT_EQ(speaker.index(), 1);
  speaker.rename(std::nullopt);
  EXPECT_EQ(speaker.description(), "Speaker 1");
}

TEST(DiarizerSpeakerTest, AppendRoutesByFlagAndTotalsCountBothLists) {
  DiarizerSpeaker speaker(DiarizerUUID::random(), 3);
  speaker.append(speakerTestSegment(0, 5, true));
  speaker.append(speakerTestSegment(5, 8, false));
  speaker.appendFinalized(speakerTestSegment(10, 12, false));  // keeps its flag
  // Segments 0-5 and 10-12 are finalized and 5-8 is tentative, so 5 + 2 = 7 finalized frames and 3
  // tentative ones make 10, and the durations are 10 × 0.08 = 0.8 and 3 × 0.08 = 0.24.
  EXPECT_EQ(speaker.finalizedSegmentCount(), 2);
  EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
  EXPECT_FALSE(speaker.finalizedSegments().back().isFinalized);
  EXPECT_EQ(speaker.segmentCount(), 3);
  EXPECT_EQ(speaker.numSpeechFrames(), 10);
  EXPECT_EQ(speaker.numFinalizedSpeechFrames(), 7);
  EXPECT_EQ(speaker.numTentativeSpeechFrames(), 3);
  EXPECT_FLOAT_EQ(speaker.speechDuration(), 0.8f);
  EXPECT_FLOAT_EQ(speaker.tentativeSpeechDuration(), 0.24f);

  // The tentative list wins even when a finalized segment ends later.
  EXPECT_EQ(speaker.lastSegment()->startFrame, 5);

  // The tentative 5-8 is placed after 10-12, so the finalized list is no longer in time order.
  speaker.finalize();
  EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
  EXPECT_EQ(speaker.finalizedSegmentCount(), 3);
  EXPECT_FALSE(speaker.finalizedSegments().back().isFinalized);
  EXPECT_EQ(speaker.finalizedSegments().back().startFrame, 5);
}

TEST(DiarizerSpeakerTest, PopLastTakesTentativeFirstAndTheConditionalFormRemovesOnlyWhenAccepted) {
  DiarizerSpeaker lone(DiarizerUUID::random(), 0);
  lone.append(speakerTestSegment(0, 4, true));
  // With no tentative segment, popLast falls back to the finalized list; on an empty speaker it
  // gives nullopt.
  EXPECT_EQ(lone.popLast()->endFrame, 4);
  EXPECT_FALSE(lone.hasSegments());
  EXPECT_EQ(lone.popLast(), std::nullopt);

  DiarizerSpeaker speaker(DiarizerUUID::random(), 0);
  speaker.append(speakerTestSegment(0, 4, true));
  speaker.append(speakerTestSegment(6, 9, false));
  EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment&) { return false; }), std::nullopt);
  EXPECT_EQ(speaker.segmentCount(), 2);
  // A throwing predicate passes its exception out and removes nothing.
  EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(speaker.segmentCount(), 2);
  EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame == 6; })->endFrame, 9);
  // Once the tentative 6-9 is gone the finalized 0-4 is taken, and popLastTentative then finds
  // nothing.
  EXPECT_EQ(speaker.popLast(true)->endFrame, 4);
  EXPECT_EQ(speaker.popLastTentative(), std::nullopt);
}

TEST(DiarizerSpeakerTest, SnapshotsRestoreSegmentsUnderANewIdentity) {
  DiarizerSpeaker speaker(DiarizerUUID::random(), 2, "Ada");
  speaker.append(speakerTestSegment(0, 4, true));
  speaker.append(speakerTestSegment(4, 6, false));
  const auto snapshot = speaker.takeSnapshot();

  const DiarizerSpeaker restored(snapshot);
  EXPECT_FALSE(restored.id() == speaker.id());
  EXPECT_EQ(restored.name(), "Ada");
  EXPECT_EQ(restored.index(), 2);
  EXPECT_EQ(restored.finalizedSegments(), snapshot.finalizedSegments);
  EXPECT_EQ(restored.tentativeSegments(), snapshot.tentativeSegments);

  speaker.reset();
  speaker.rename("Bo");
  speaker.reassign(0);
  EXPECT_FALSE(speaker.hasSegments());
  // With true the rollback restores the index and segments but keeps the name set after the
  // snapshot; without it the snapshot's name returns as well.
  speaker.rollback(snapshot, true);
  EXPECT_EQ(speaker.name(), "Bo");
  EXPECT_EQ(speaker.index(), 2);
  EXPECT_EQ(speaker.segmentCount(), 2);
  speaker.rollback(snapshot);
  EXPECT_EQ(speaker.name(), "Ada");

  // Only the tentative 4-6 goes; the finalized 0-4 stays.
  speaker.clearTentative(true);
  EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
  EXPECT_EQ(speaker.finalizedSegmentCount(), 1);
}

}  // namespace
}  // namespace quenvox
