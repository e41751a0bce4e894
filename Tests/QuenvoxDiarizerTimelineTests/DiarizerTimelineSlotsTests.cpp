/*
 * Checks how DiarizerTimeline ties speaker objects to slots while frames of per-slot predictions
 * arrive, where a high value such as 0.9 opens a run for that slot's speaker and a low one such as
 * 0.1 ends it. Speakers are placed by name or object with upsertSpeaker and taken out with
 * removeSpeaker, and either can carry an open run along or drop it. Snapshots restore earlier
 * states in place or into a new timeline with fresh ids, and resets clear frames and segments
 * while keeping chosen speakers. A final test reads from another thread during updates.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Support/ExpectError.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineError.hpp"

namespace quenvox {
namespace {

using testsupport::expectError;

// Start frames alone are enough to tell which runs a speaker holds.
std::vector<std::int64_t> slotsTestStarts(const std::vector<DiarizerSegment>& segments) {
  std::vector<std::int64_t> starts;
  for (const auto& segment : segments) starts.push_back(segment.startFrame);
  return starts;
}

TEST(DiarizerTimelineSlotsTest, UpsertByNameFillsFreeSlotsInOrder) {
  // Named upserts without a slot take the lowest free slot; once all four are taken, another name
  // or a slot outside 0..3 gives nullptr.
  DiarizerTimeline timeline(DiarizerTimelineConfig{.numSpeakers = 4});
  for (int slot = 0; slot < 4; ++slot) {
    const char* names[] = {"A", "B", "C", "D"};
    const auto speaker = timeline.upsertSpeaker(names[slot]);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->index(), slot);
  }
  EXPECT_EQ(timeline.upsertSpeaker("fifth"), nullptr);
  EXPECT_EQ(timeline.upsertSpeaker("out", 4), nullptr);
  EXPECT_EQ(timeline.upsertSpeaker("out", -1), nullptr);

  DiarizerTimeline fed(DiarizerTimelineConfig{.numSpeakers = 4});
  // One frame with slot 2 at 0.9 opens a run there and creates an unnamed occupant; upserting at
  // slot 2 renames that same object, nullopt clears the name again, and the open run stays as a
  // tentative segment.
  fed.addPredictions({0, 0, 0.9f, 0}, {});
  const auto occupant = fed.upsertSpeaker("Ada", 2);
  EXPECT_EQ(occupant, fed.speakers().at(2));
  const auto unnamed = fed.upsertSpeaker(std::nullopt, 2);
  EXPECT_EQ(unnamed, occupant);
  EXPECT_EQ(occupant->name(), std::nullopt);
  EXPECT_EQ(occupant->tentativeSegmentCount(), 1);
}

TEST(DiarizerTimelineSlotsTest, RollbackKeepingOrDroppingLaterSpeakers) {
  DiarizerTimeline timeline(DiarizerTimelineConfig{.numSpeakers = 2});
  // Two frames: slot 0 is on in frame 0 and off in frame 1, so the snapshot holds 2 frames and one
  // speaker.
  timeline.addPredictions({0.9f, 0, 0.1f, 0}, {});
  const auto first = timeline.upsertSpeaker("Ada", 0);
  const auto snapshot = timeline.takeSnapshot();
  EXPECT_EQ(snapshot.numFinalizedFrames, 2);
  ASSERT_EQ(snapshot.speakers.size(), 1u);

  const auto trial = [&] {
    timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.1f}, {});
    first->rename("Bo");
    timeline.upsertSpeaker("Cy", 1);
  };
  trial();
  // Keeping later changes with true leaves the rename and the speaker added at slot 1 but restores
  // segments and frame count; false also restores the name and drops slot 1.
  timeline.rollback(snapshot, true);
  EXPECT_EQ(first->name(), "Bo");
  EXPECT_EQ(slotsTestStarts(first->finalizedSegments()), std::vector<std::int64_t>{0});
  EXPECT_EQ(first->tentativeSegments(), snapshot.speakers.at(0).tentativeSegments);
  EXPECT_EQ(timeline.speakers().size(), 2u);
  EXPECT_EQ(timeline.numFinalizedFrames(), 2);

  trial();
  timeline.rollback(snapshot, false);
  EXPECT_EQ(first->name(), "Ada");
  EXPECT_EQ(timeline.speakers().size(), 1u);
  EXPECT_EQ(timeline.finalizedPredictions(), snapshot.finalizedPredictions);

  // A rolled-back timeline continues exactly as the original did from the snapshot.
  DiarizerTimeline reference(DiarizerTimelineConfig{.numSpeakers = 2});
  reference.addPredictions({0.9f, 0, 0.1f, 0}, {});
  EXPECT_EQ(timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.1f}, {}).finalizedSegments,
            reference.addPredictions({0.9f, 0.9f, 0.1f, 0.1f}, {}).finalizedSegments);

  // Speakers removed after the snapshot stay removed; a snapshot of another slot count is refused.
  timeline.removeSpeaker(0);
  timeline.rollback(snapshot, false);
  EXPECT_FALSE(timeline.speakers().contains(0));
  DiarizerTimeline other(DiarizerTimelineConfig{.numSpeakers = 3});
  EXPECT_EQ(expectError<DiarizerTimelineError>([&] { other.rollback(snapshot); }, &DiarizerTimelineError::kind),
            DiarizerTimelineError::Kind::mismatchedSnapshot);
  EXPECT_THROW(DiarizerTimeline(snapshot, DiarizerTimelineConfig{.numSpeakers = 4}), DiarizerTimelineError);
}

TEST(DiarizerTimelineSlotsTest, RestoringFromASnapshotContinuesWithNewIdentities) {
  DiarizerTimeline timeline(DiarizerTimelineConfig{.numSpeakers = 1, .minFramesOff = 2});
  // With minFramesOff 2 the two off frames at the end are not yet enough to close the run begun at
  // frame 0.
  timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.1f}, {});  // a pending segment held back
  timeline.upsertSpeaker("Ada", 0);
  const auto snapshot = timeline.takeSnapshot();

  const DiarizerTimeline::ConfiguredSnapshot configured{timeline.config(), snapshot};
  // The copy gets a new speaker id but keeps the name and the 4 frames, and the same next chunk
  // closes the pending run identically in both timelines.
  DiarizerTimeline restored(configured);
  const auto original = timeline.speakers().at(0);
  const auto copy = restored.speakers().at(0);
  EXPECT_FALSE(copy->id() == original->id());
  EXPECT_EQ(copy->name(), "Ada");
  EXPECT_EQ(restored.numFinalizedFrames(), 4);
  EXPECT_EQ(restored.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {}).finalizedSegments,
            timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {}).finalizedSegments);

  auto unstoredConfig = timeline.config();
  unstoredConfig.storeSegments = false;
  // With segment storage off the snapshot's speakers are not restored, though the frame count is.
  const DiarizerTimeline unstored(snapshot, unstoredConfig);
  EXPECT_TRUE(unstored.speakers().empty());
  EXPECT_EQ(unstored.numFinalizedFrames(), 4);
}

TEST(DiarizerTimelineSlotsTest, ResetsKeepChosenSpeakersWithoutSegments) {
  DiarizerTimeline timeline(DiarizerTimelineConfig{.numSpeakers = 3});
  timeline.addPredictions({0.9f, 0.9f, 0.9f}, {});
  const auto named = timeline.upsertSpeaker("Ada", 1);
  const auto ids = timeline.speakers();

  // reset(true) empties frames and segments but keeps the same speaker objects and names;
  // resetKeepingSpeakersWhere keeps only speakers the predicate accepts, here the named one at
  // slot 1, emptied of segments; reset(false) drops every speaker.
  timeline.reset(true);
  EXPECT_EQ(timeline.numFrames(), 0);
  EXPECT_FALSE(timeline.hasSegments());
  EXPECT_EQ(timeline.speakers(), ids);
  EXPECT_EQ(named->name(), "Ada");

  timeline.addPredictions({0.9f, 0.9f, 0.9f}, {});
  timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& speaker) { return speaker.name().has_value(); });
  ASSERT_EQ(timeline.speakers().size(), 1u);
  EXPECT_EQ(timeline.speakers().at(1), named);
  EXPECT_FALSE(named->hasSegments());

  timeline.reset(false);
  EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimelineSlotsTest, UpsertingASpeakerObjectTransfersTheOpenRun) {
  DiarizerTimeline timeline(DiarizerTimelineConfig{.numSpeakers = 1});
  timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.9f}, {});  // 1-2 finalized, run open from 3
  const auto occupant = timeline.speakers().at(0);
  auto newcomer = std::make_shared<DiarizerSpeaker>(DiarizerUUID::random(), 7, "Ada");
  // With the transfer the newcomer takes slot 0 in place of its index 7 and receives the run open
  // since frame 3; the occupant keeps its finalized 1-2 and loses its tentative segment.
  EXPECT_EQ(timeline.upsertSpeaker(newcomer, 0, true), newcomer);
  EXPECT_EQ(newcomer->index(), 0);
  EXPECT_EQ(slotsTestStarts(newcomer->tentativeSegments()), std::vector<std::int64_t>{3});
  EXPECT_EQ(occupant->tentativeSegmentCount(), 0);
  EXPECT_EQ(slotsTestStarts(occupant->finalizedSegments()), std::vector<std::int64_t>{1});

  // The 0.9 extends the run and the 0.1 closes it at 5, credited to the newcomer alone.
  timeline.addPredictions({0.9f, 0.1f}, {});
  EXPECT_EQ(slotsTestStarts(newcomer->finalizedSegments()), std::vector<std::int64_t>{3});
  EXPECT_EQ(newcomer->finalizedSegments().back().endFrame, 5);
  EXPECT_EQ(occupant->segmentCount(), 1);

  // Without the transfer the open run is discarded.
  DiarizerTimeline fresh(DiarizerTimelineConfig{.numSpeakers = 1});
  fresh.addPredictions({0.9f, 0.9f}, {});
  auto other = std::make_shared<DiarizerSpeaker>(DiarizerUUID::random(), 0);
  // Without the transfer the run over frames 0-1 is dropped, so the closing frame finalizes
  // nothing and the new speaker stays empty.
  fresh.upsertSpeaker(other, 0, false);
  EXPECT_TRUE(fresh.addPredictions({0.1f}, {}).finalizedSegments.empty());
  EXPECT_FALSE(other->hasSegments());
}

TEST(DiarizerTimelineSlotsTest, RemovingASpeakerKeepsOrClearsTheRun) {
  DiarizerTimeline timeline(DiarizerTimelineConfig{.numSpeakers = 2});
  timeline.addPredictions({0.9f, 0.9f}, {});
  // By default the removal keeps slot 0's open run; a slot with no speaker, such as 5, gives
  // nullptr.
  const auto removed = timeline.removeSpeaker(0);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(timeline.speakers().contains(0));
  EXPECT_EQ(timeline.removeSpeaker(5), nullptr);

  // The kept run lands in a new unnamed speaker; the cleared one produces nothing.
  timeline.removeSpeaker(1, true);
  // Closing both slots finalizes only slot 0's kept run, in a new speaker at slot 0; slot 1 was
  // cleared with true and gets no new speaker, so removing it again gives nullptr.
  const auto update = timeline.addPredictions({0.1f, 0.1f}, {});
  ASSERT_EQ(update.finalizedSegments.size(), 1u);
  EXPECT_EQ(update.finalizedSegments[0].speakerIndex, 0);
  EXPECT_NE(timeline.speakers().at(0), removed);
  EXPECT_EQ(removed->tentativeSegmentCount(), 1);  // the removed object is left as it was
  EXPECT_EQ(timeline.removeSpeaker(1, true), nullptr);
}

// A reader on another thread sees whole states while a feeder updates, snapshots and resets.
TEST(DiarizerTimelineSlotsTest, ConcurrentReadersSeeConsistentStates) {
  DiarizerTimeline timeline(DiarizerTimelineConfig{.numSpeakers = 2, .maxStoredFrames = 50});
  std::atomic<bool> done{false};
  std::atomic<int> inconsistencies{0};
  // Each pass looks for torn states: the store holds two values per frame, so an odd size means a
  // half-written frame; segments must be non-empty and carry their own slot; and the store may not
  // exceed 100 values, maxStoredFrames 50 times 2 slots.
  std::thread reader([&] {
    while (!done.load()) {
      const auto snapshot = timeline.takeSnapshot();
      if (snapshot.finalizedPredictions.size() % 2 != 0) ++inconsistencies;
      for (const auto& [slot, speaker] : timeline.speakers()) {
        for (const auto& segment : speaker->finalizedSegments()) {
          if (segment.endFrame <= segment.startFrame || segment.speakerIndex != slot) ++inconsistencies;
        }
        (void)speaker->description();
      }
      if (snapshot.finalizedPredictions.size() > 100) ++inconsistencies;
      (void)timeline.probability(0, snapshot.numFinalizedFrames - 1);
      (void)timeline.hasSegments();
    }
  });
  // Each round adds two finalized frames and one tentative frame, with slot 0 on every third round
  // and slot 1 in the others, so runs keep opening and closing; a rename comes every 50 rounds and
  // a speaker-keeping reset every 97.
  for (int round = 0; round < 400; ++round) {
    const float on = round % 3 == 0 ? 0.9f : 0.1f;
    timeline.addPredictions({on, 1 - on, on, 1 - on}, {on, on});
    if (round % 50 == 49) timeline.upsertSpeaker("named", 0);
    if (round % 97 == 96) timeline.reset(true);
  }
  done = true;
  reader.join();
  EXPECT_EQ(inconsistencies.load(), 0);
}

}  // namespace
}  // namespace quenvox
