// The speaker database: assignment, matching, refinement and creation, known speakers and
// their modes, upsert and numbering, permanence, merges, pruning, reassignment, statistics.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Quenvox/Diarizer/Clustering/SpeakerManager.hpp"
#include "Support/CapturingLogSink.hpp"

namespace quenvox {
namespace {

using diarizer::Date;
using diarizer::UUID;

// 256 values: `weight` along axis a, the rest along axis b, scaled.
std::vector<float> managerEmbedding(std::size_t a, float scale = 1.0F, std::size_t b = 255, float weight = 1.0F) {
  // Puts `weight·scale` on axis a and `sqrt(1 − weight²)·scale` on axis b, so when a ≠ b the
  // vector has length `scale`; with the default weight of 1 nothing lands on b.
  std::vector<float> v(256, 0.0F);
  v[a] = weight * scale;
  // `+=` lets b equal a without losing the first value; `max` keeps the square root real when
  // weight exceeds 1.
  v[b] += std::sqrt(std::max(0.0F, 1 - weight * weight)) * scale;
  return v;
}

// A vector at cosine distance d from axis 0 (towards axis 1).
std::vector<float> managerAtDistance(float d) {
  std::vector<float> v(256, 0.0F);
  // A unit vector whose first component is 1 − d, so its cosine with axis 0 is 1 − d, i.e. a
  // cosine distance of d; for example, d = 0.5 gives (0.5, 0.866). It needs 0 ≤ d ≤ 2.
  v[0] = 1 - d;
  v[1] = std::sqrt(1 - (1 - d) * (1 - d));
  return v;
}

// The first two values are the thresholds the matching test exercises: 0.84, at or beyond which a
// new speaker is made, and 0.56, below which a match also refines.
SpeakerManager managerWithDefaults() { return SpeakerManager(0.84F, 0.56F, 1.0F, 2.0F); }

// A unit embedding on one axis, duration 1, and no name, so the name falls back to the id.
Speaker managerSpeaker(const std::string& id, std::size_t axis, bool permanent = false) {
  Speaker speaker(id, std::nullopt, managerEmbedding(axis), 1);
  speaker.isPermanent = permanent;
  return speaker;
}

TEST(SpeakerManager, FirstAssignmentCreatesSpeakerOne) {
  testsupport::ScopedLogCapture log;
  auto manager = managerWithDefaults();
  // 0.5 s is too short to create a speaker, so nothing is returned and nothing is stored.
  EXPECT_FALSE(manager.assignSpeaker(managerEmbedding(0), 0.5F));
  EXPECT_EQ(manager.speakerCount(), 0);
  EXPECT_TRUE(log->logged("Audio segment too short (0.5s) to create new speaker"));

  // An input of length 3 is stored normalised to 1; with no speakers yet, the closest distance is
  // reported as inf.
  const auto created = manager.assignSpeaker(managerEmbedding(0, 3), 2.0F);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id(), "1");
  EXPECT_EQ(created->name, "Speaker 1");
  EXPECT_EQ(created->rawEmbeddings.size(), 1U);
  EXPECT_EQ(created->updateCount, 1);
  EXPECT_FLOAT_EQ(created->currentEmbedding[0], 1);
  EXPECT_TRUE(log->logged("Created new speaker 1 (distance to closest: inf)"));

  // Only 256-value embeddings are accepted; 255 is refused and logged.
  EXPECT_FALSE(manager.assignSpeaker(std::vector<float>(255, 1.0F), 5));
  EXPECT_TRUE(log->logged("Invalid embedding size: 255"));
  // Axis 9 is orthogonal to axis 0, a distance of 1 ≥ 0.84, so a second speaker is created and
  // numbering advances to 3.
  EXPECT_EQ(manager.assignSpeaker(managerEmbedding(9), 2.0F)->id(), "2");
  EXPECT_EQ(manager.nextSpeakerId(), 3);
  EXPECT_EQ(manager.highestSpeakerId(), 2);
}

TEST(SpeakerManager, MatchesRefineOnlyBelowTheEmbeddingThreshold) {
  struct Row {
    const char* name;
    float distance;
    bool matched;     // the same speaker comes back
    bool refined;     // one more history entry and update
  };
  // Each row starts from one speaker on axis 0 with 2 s, then assigns 1.5 s at the given distance:
  // a match adds the duration (3.5 s), only a distance strictly below 0.56 adds history, and 0.84
  // itself already counts as a new speaker.
  const std::vector<Row> rows{
      {"close: refined", 0.3F, true, true},
      {"at the update threshold: duration only", 0.56F, true, false},
      {"between the thresholds: duration only", 0.7F, true, false},
      {"at the speaker threshold: a new speaker", 0.84F, false, false},
  };
  for (const auto& row : rows) {
    auto manager = managerWithDefaults();
    manager.assignSpeaker(managerEmbedding(0), 2.0F);
    const auto before = *manager.getSpeaker("1");
    const auto result = manager.assignSpeaker(managerAtDistance(row.distance), 1.5F);
    ASSERT_TRUE(result) << row.name;
    EXPECT_EQ(result->id(), row.matched ? "1" : "2") << row.name;
    const auto after = *manager.getSpeaker("1");
    EXPECT_FLOAT_EQ(after.duration, row.matched ? 3.5F : 2.0F) << row.name;
    EXPECT_EQ(after.rawEmbeddings.size(), row.refined ? 2U : 1U) << row.name;
    EXPECT_EQ(after.updateCount, row.refined ? 2 : 1) << row.name;
    // The main embedding changes exactly when the match refines.
    EXPECT_EQ(after.currentEmbedding == before.currentEmbedding, !row.refined) << row.name;
  }
}

TEST(SpeakerManager, LookupsAreInclusiveAndOrdered) {
  auto manager = managerWithDefaults();
  manager.upsertSpeaker(managerSpeaker("a", 0));
  manager.upsertSpeaker(managerSpeaker("b", 0));
  manager.upsertSpeaker(managerSpeaker("c", 5));
  // The probe sits at 0.5 from "a" and "b" and at 1.0 from "c", which lies on the orthogonal axis
  // 5.
  const auto probe = managerAtDistance(0.5F);
  // The threshold is inclusive: a distance of exactly 0.5 matches at 0.5, but not at 0.4.
  const auto found = manager.findSpeaker(probe, 0.5F);
  EXPECT_EQ(found.id, "a");  // the first of equal distances, in insertion order
  EXPECT_NEAR(found.distance, 0.5F, 1e-6);
  EXPECT_FALSE(manager.findSpeaker(probe, 0.4F).id);
  // A threshold of 1.0 takes all three; "c" comes last at distance 1.
  const auto matching = manager.findMatchingSpeakers(probe, 1.0F);
  ASSERT_EQ(matching.size(), 3U);
  EXPECT_EQ(matching[0].id, "a");
  EXPECT_EQ(matching[1].id, "b");
  EXPECT_EQ(matching[2].id, "c");
  // A two-value probe cannot be compared with 256-value embeddings, so nothing matches even at
  // 2.0.
  EXPECT_TRUE(manager.findMatchingSpeakers(std::vector<float>{1, 0}, 2.0F).empty());  // not comparable
  EXPECT_EQ(manager.findSpeakers([](const Speaker& s) { return s.id() != "b"; }), (std::vector<std::string>{"a", "c"}));
}

TEST(SpeakerManager, UpsertMovesTheNumbering) {
  testsupport::ScopedLogCapture log;
  auto manager = managerWithDefaults();
  // Arguments run: id, name, embedding, duration, history, update count, created, updated,
  // permanent; a numeric id of 7 moves the next number past it, so the next creation is "8".
  manager.upsertSpeaker("7", std::nullopt, managerEmbedding(0, 3), 1, {}, 1, std::nullopt, std::nullopt, false);
  EXPECT_EQ(manager.assignSpeaker(managerEmbedding(1), 2)->id(), "8");
  // A lower number ("3") and a non-numeric id ("guest") leave the next number at 9; the name of
  // "guest" falls back to its id.
  manager.upsertSpeaker("3", std::nullopt, managerEmbedding(2), 1, {}, 1, std::nullopt, std::nullopt, false);
  manager.upsertSpeaker("guest", std::nullopt, managerEmbedding(3), 1, {}, 1, std::nullopt, std::nullopt, true);
  EXPECT_EQ(manager.nextSpeakerId(), 9);
  EXPECT_EQ(manager.getSpeaker("guest")->name, "guest");
  EXPECT_FLOAT_EQ(manager.getSpeaker("7")->currentEmbedding[0], 1);  // inserted unit length
  EXPECT_TRUE(log->logged("Inserted new speaker: 7"));

  // An update keeps a permanent flag and the name, and stores the embedding as given.
  manager.upsertSpeaker("guest", std::nullopt, managerEmbedding(4, 3), 9, {}, 4, std::nullopt, Date{5}, false);
  const auto guest = *manager.getSpeaker("guest");
  EXPECT_TRUE(guest.isPermanent);
  EXPECT_EQ(guest.name, "guest");
  EXPECT_FLOAT_EQ(guest.currentEmbedding[4], 3);
  EXPECT_EQ(guest.updateCount, 4);
  EXPECT_EQ(guest.updatedAt, Date{5});
  EXPECT_TRUE(log->logged("Updated existing speaker: guest"));

  // The largest number: the counters hold instead of overflowing, and creation refuses.
  auto full = managerWithDefaults();
  // An id at the int64 maximum pins the counter there; assignment then refuses to create, because
  // no number is left.
  full.upsertSpeaker("9223372036854775807", std::nullopt, managerEmbedding(0), 1, {}, 1, std::nullopt, std::nullopt,
                     false);
  EXPECT_EQ(full.nextSpeakerId(), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(full.assignSpeaker(managerEmbedding(1), 5));
  EXPECT_EQ(full.speakerCount(), 1);
}

TEST(SpeakerManager, KnownSpeakersByMode) {
  using Mode = SpeakerInitializationMode;
  struct Row {
    const char* name;
    Mode mode;
    bool storedPermanent;
    std::string expectedName;  // of the stored speaker "2" afterwards
    const char* message;
  };
  // Stored "2" is "old", and the incoming "2" is "new"; each mode decides which survives, and a
  // permanent stored speaker always keeps "old".
  const std::vector<Row> rows{
      {"skip", Mode::skip, false, "old", "Speaker 2 is already initialized. Skipping new speaker."},
      {"overwrite", Mode::overwrite, false, "new", "Speaker 2 is already initialized. Overwriting old speaker."},
      {"overwrite a permanent one", Mode::overwrite, true, "old", "Failed to overwrite Speaker 2 because it is permanent. Skipping"},
      {"merge", Mode::merge, false, "new", "Speaker 2 is already initialized. Merging with old speaker."},
      {"merge into a permanent one", Mode::merge, true, "old",
       "Failed to merge Speaker 2 into Speaker 2 because the existing speaker is permanent. Skipping"},
      {"reset keeps a permanent one", Mode::reset, true, "old", "Failed to overwrite Speaker 2 because it is permanent. Skipping"},
  };
  for (const auto& row : rows) {
    testsupport::ScopedLogCapture log;
    auto manager = managerWithDefaults();
    Speaker old("2", "old", managerEmbedding(0), 1);
    old.isPermanent = row.storedPermanent;
    manager.upsertSpeaker(old);
    manager.upsertSpeaker(managerSpeaker("12", 3));
    // Besides "2", the list brings "5", which is always taken, and "bad", whose ten values are
    // always skipped.
    manager.initializeKnownSpeakers({Speaker("2", "new", managerEmbedding(1), 1), Speaker("5", "five", managerEmbedding(2), 1),
                                     Speaker("bad", "bad", std::vector<float>(10, 1.0F), 1)},
                                    row.mode, true);
    EXPECT_EQ(manager.getSpeaker("2")->name, row.expectedName) << row.name;
    EXPECT_TRUE(log->logged(row.message)) << row.name;
    EXPECT_TRUE(log->logged("Skipping speaker bad - invalid embedding size: 10")) << row.name;
    EXPECT_FALSE(manager.hasSpeaker("bad")) << row.name;
    // Counters from the taken speakers alone; yet the next speaker never replaces "12".
    EXPECT_EQ(manager.nextSpeakerId(), 6) << row.name;
    // Axis 200 is orthogonal to every stored embedding, so this always creates a speaker.
    const auto created = manager.assignSpeaker(managerEmbedding(200), 3);
    ASSERT_TRUE(created) << row.name;
    // Under reset the old "12" does not hold its number, so creation takes 6; in every other mode
    // creation jumps to 13, past the surviving "12", whose embedding stays unchanged.
    if (row.mode == Mode::reset) {
      EXPECT_EQ(created->id(), "6") << row.name;
    } else {
      EXPECT_EQ(created->id(), "13") << row.name;
      EXPECT_EQ(manager.getSpeaker("12")->currentEmbedding, managerEmbedding(3)) << row.name;
    }
  }
  auto manager = managerWithDefaults();
  manager.upsertSpeaker(managerSpeaker("4", 0));
  // An empty list resets the counter to 1, yet creation still steps past the stored "4" and takes
  // "5".
  manager.initializeKnownSpeakers({}, SpeakerInitializationMode::skip);
  EXPECT_EQ(manager.nextSpeakerId(), 1);
  EXPECT_EQ(manager.assignSpeaker(managerEmbedding(9), 3)->id(), "5");
}

TEST(SpeakerManager, ResetPermanenceAndRemoval) {
  testsupport::ScopedLogCapture log;
  auto manager = managerWithDefaults();
  manager.upsertSpeaker(managerSpeaker("2", 0, true));
  manager.upsertSpeaker(managerSpeaker("x", 1, true));
  manager.upsertSpeaker(managerSpeaker("9", 2));
  EXPECT_EQ(manager.permanentSpeakerIds(), (std::vector<std::string>{"2", "x"}));
  // `reset(true)` keeps the permanent speakers, and numbering restarts after the highest numeric
  // id kept ("2"); "x" does not count.
  manager.reset(true);
  EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"2", "x"}));
  EXPECT_EQ(manager.nextSpeakerId(), 3);
  EXPECT_TRUE(log->logged("Speaker database reset"));

  manager.removeSpeaker("2");
  EXPECT_TRUE(log->logged("Failed to remove speaker: 2 (Speaker is permanent)"));
  manager.removeSpeaker("nobody");
  EXPECT_TRUE(log->logged("Failed to remove speaker: nobody (Speaker not found)"));
  // Revoking permanence is what lets the next removal succeed.
  manager.revokePermanence("2");
  manager.removeSpeaker("2");
  EXPECT_TRUE(log->logged("Removing speaker: 2"));
  manager.makeSpeakerPermanent("nobody");
  EXPECT_TRUE(log->logged("Failed to mark speaker nobody as permanent (speaker not found)."));
  manager.resetPermanentFlags();
  EXPECT_TRUE(manager.permanentSpeakerIds().empty());
  // With no permanent flags left, the plain reset empties the database and numbering starts again
  // at 1.
  manager.reset();
  EXPECT_EQ(manager.speakerCount(), 0);
  EXPECT_EQ(manager.nextSpeakerId(), 1);

  manager.upsertSpeaker("1", std::nullopt, managerEmbedding(0), 1, {}, 1, Date{0}, Date{100}, false);
  manager.upsertSpeaker("2", std::nullopt, managerEmbedding(1), 1, {}, 1, Date{0}, Date{99}, false);
  manager.upsertSpeaker("3", std::nullopt, managerEmbedding(2), 1, {}, 1, Date{0}, Date{50}, true);
  // "2" (last updated at 99) is dropped; "1" updated exactly at 100 stays, as does the permanent
  // "3" despite being updated at 50.
  manager.removeSpeakersInactive(Date{100});
  EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "3"}));
  // With `false` as the second argument, the permanent "3" is removed as well.
  manager.removeSpeakers([](const Speaker&) { return true; }, false);
  EXPECT_EQ(manager.speakerCount(), 0);
  EXPECT_TRUE(log->logged("Removing speaker 3 based on predicate"));

  manager.upsertSpeaker(managerSpeaker("10", 0));
  manager.upsertSpeaker(managerSpeaker("2", 1));
  manager.upsertSpeaker(managerSpeaker("1", 2));
  // Ids come back sorted as strings ("10" before "2"), not in insertion order.
  EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
  EXPECT_EQ(manager.getCurrentSpeakerNames(), manager.speakerIds());
}

TEST(SpeakerManager, MergeablePairsAndMerges) {
  struct Row {
    const char* name;
    bool firstPermanent, secondPermanent, exclude;
    std::vector<SpeakerManager::MergeablePair> expected;
  };
  // "a" and "b" are 0.1 apart, and "far" is orthogonal to both and never paired; the expected
  // order puts a permanent speaker second, puts "b" first when neither or only "a" is permanent,
  // and puts "a" first when both are permanent and not excluded.
  const std::vector<Row> rows{
      {"neither", false, false, true, {{"b", "a"}}},
      {"the second permanent", false, true, true, {{"a", "b"}}},
      {"the first permanent", true, false, true, {{"b", "a"}}},
      {"both, excluded", true, true, true, {}},
      {"both, not excluded", true, true, false, {{"a", "b"}}},
  };
  for (const auto& row : rows) {
    testsupport::ScopedLogCapture log;
    auto manager = managerWithDefaults();
    Speaker a("a", std::nullopt, managerEmbedding(0), 1);
    a.isPermanent = row.firstPermanent;
    Speaker b("b", std::nullopt, managerAtDistance(0.1F), 1);
    b.isPermanent = row.secondPermanent;
    manager.upsertSpeaker(a);
    manager.upsertSpeaker(b);
    manager.upsertSpeaker(managerSpeaker("far", 100));
    EXPECT_EQ(manager.findMergeablePairs(std::nullopt, row.exclude), row.expected) << row.name;
    if (row.firstPermanent && row.secondPermanent && row.exclude) {
      EXPECT_TRUE(log->logged("findMergeablePairs: Skipping a and b as both are permanent"));
    }
  }

  auto manager = managerWithDefaults();
  Speaker source("s", std::nullopt, managerEmbedding(0), 2);
  source.isPermanent = true;
  manager.upsertSpeaker(source);
  manager.upsertSpeaker(Speaker("d", "Dee", managerEmbedding(1), 3));
  // By default a permanent source is not merged, so "s" remains.
  manager.mergeSpeaker("s", "d");
  EXPECT_TRUE(manager.hasSpeaker("s"));
  // With `false` the permanent "s" is merged away: durations add (2 + 3 = 5), and the target keeps
  // its name because no new name is given.
  manager.mergeSpeaker("s", "d", std::nullopt, false);
  EXPECT_FALSE(manager.hasSpeaker("s"));
  EXPECT_FLOAT_EQ(manager.getSpeaker("d")->duration, 5);
  EXPECT_EQ(manager.getSpeaker("d")->name, "Dee");
  // Merging into itself or into a missing id changes nothing.
  manager.mergeSpeaker("d", "d");
  manager.mergeSpeaker("d", "missing");
  EXPECT_EQ(manager.speakerCount(), 1);
}

TEST(SpeakerManager, ReassignmentAndStatistics) {
  testsupport::ScopedLogCapture log;
  auto manager = managerWithDefaults();
  // An empty manager reports the default statistics.
  EXPECT_EQ(manager.getGlobalSpeakerStats(), SpeakerManager::GlobalSpeakerStats{});
  Speaker a("a", std::nullopt, managerEmbedding(0), 1.5F);
  const RawEmbedding moved(UUID(), managerEmbedding(0), Date{1});
  a.rawEmbeddings = {moved};
  a.updateCount = 30;
  Speaker b("b", std::nullopt, managerEmbedding(1), 2);
  b.updateCount = 10;
  manager.upsertSpeaker(a);
  manager.upsertSpeaker(b);
  // A segment id that "a" does not hold is refused and logged.
  EXPECT_FALSE(manager.reassignSegment(UUID(), "a", "b"));
  EXPECT_TRUE(log->logged("not found in speaker a"));
  EXPECT_FALSE(manager.reassignSegment(moved.segmentId(), "a", "zz"));
  EXPECT_TRUE(log->logged("One or both speakers not found: from=a, to=zz"));
  // The entry moves from "a" to "b", but b's main embedding stays as it was, even though the moved
  // entry lies on axis 0.
  EXPECT_TRUE(manager.reassignSegment(moved.segmentId(), "a", "b"));
  EXPECT_TRUE(manager.getSpeaker("a")->rawEmbeddings.empty());
  EXPECT_EQ(manager.getSpeaker("b")->rawEmbeddings, std::vector<RawEmbedding>{moved});
  EXPECT_EQ(manager.getSpeaker("b")->currentEmbedding, managerEmbedding(1));

  // Two speakers, durations 1.5 + 2 = 3.5, and only "b" now holds history.
  const auto stats = manager.getGlobalSpeakerStats();
  EXPECT_EQ(stats.totalSpeakers, 2);
  EXPECT_FLOAT_EQ(stats.totalDuration, 3.5F);
  EXPECT_FLOAT_EQ(stats.averageConfidence, 1.0F);
  EXPECT_EQ(stats.speakersWithHistory, 1);
  EXPECT_TRUE(log->logged("Global stats - Speakers: 2, Duration: 3.5s, Avg confidence: 2.00, With history: 1"));
}

}  // namespace
}  // namespace quenvox
