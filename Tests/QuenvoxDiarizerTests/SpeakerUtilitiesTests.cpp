// The speaker utilities: distances, quality checks, blending and averaging, the assignment
// policy and the pure create, update and merge operations.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Quenvox/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "Support/CapturingLogSink.hpp"

namespace quenvox {
namespace {

using diarizer::Date;
using diarizer::UUID;
namespace SU = SpeakerUtilities;

// Builds count raw embeddings, each with a fresh UUID, the vector {1, i} and the time firstTime +
// step * i; count 3, firstTime 0, step 2 gives times 0, 2 and 4, and only the first vector, {1,
// 0}, has unit length.
std::vector<RawEmbedding> utilitiesHistory(std::size_t count, double firstTime, double step = 1) {
  std::vector<RawEmbedding> history;
  for (std::size_t i = 0; i < count; ++i) {
    history.emplace_back(UUID(), std::vector<float>{1, static_cast<float>(i)}, Date{firstTime + step * static_cast<double>(i)});
  }
  return history;
}

// Every degenerate pair, whether of unequal lengths, empty, holding a zero vector or a NaN, must
// give infinity rather than a number, while magnitude does not matter for real pairs: {1, 0}
// against {0, 5} is still distance 1.
TEST(SpeakerUtilities, CosineDistance) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> v{0.3F, -0.2F, 0.9F};
  const std::vector<float> minus{-0.3F, 0.2F, -0.9F};
  struct Row {
    const char* name;
    std::vector<float> a, b;
    float expected;
  };
  const std::vector<Row> rows{
      {"opposite", v, minus, 2},
      {"orthogonal", {1, 0}, {0, 5}, 1},
      {"lengths differ", {1, 0, 0}, {1, 0, 0, 0}, inf},
      {"empty", {}, {}, inf},
      {"zero vector", {0, 0}, {1, 0}, inf},
      {"NaN", {NAN, 0}, {1, 0}, inf},
  };
  for (const auto& row : rows) EXPECT_FLOAT_EQ(SU::cosineDistance(row.a, row.b), row.expected) << row.name;
  // A vector against itself is checked with a tolerance because rounding in the norms can leave a
  // tiny nonzero distance.
  EXPECT_NEAR(SU::cosineDistance(v, v), 0, 1e-6);

  // Vectors whose squared lengths are both within 0.001 of 1 count as unit length: their dot
  // product is the similarity, undivided. The pairs below have cosine 0.6, so an undivided dot
  // product is off from the true distance 0.4 by about 0.0005, far beyond float rounding.
  struct NormRow {
    float squaredNormA, squaredNormB;
    float expected;
  };
  // Traced for the first row: both lengths are sqrt(1.0009), the dot product is 0.6 × 1.0009 =
  // 0.60054 and, with both inside the tolerance, the distance is 1 - 0.60054; at 1.0011 the
  // product is divided by the norms and the distance is 0.4.
  const std::vector<NormRow> normRows{
      {1.0009F, 1.0009F, 1 - 0.6F * 1.0009F},
      {0.9991F, 0.9991F, 1 - 0.6F * 0.9991F},
      {1.0011F, 1.0011F, 0.4F},
      {0.9989F, 0.9989F, 0.4F},
      {1.0009F, 1.0011F, 0.4F},  // one of the two outside is enough
      {4, 1, 0.4F},
  };
  for (const auto& row : normRows) {
    const float ra = std::sqrt(row.squaredNormA);
    const float rb = std::sqrt(row.squaredNormB);
    // a = (ra, 0) and b = rb × (0.6, 0.8) have cosine 0.6 whatever ra and rb are; the 2e-6
    // tolerance absorbs square-root rounding but not the 0.0005 gap between the two results.
    EXPECT_NEAR(SU::cosineDistance(std::vector<float>{ra, 0}, std::vector<float>{rb * 0.6F, rb * 0.8F}), row.expected,
                2e-6)
        << row.squaredNormA << ", " << row.squaredNormB;
  }

  // Only calls made while the capture lives are recorded, so the invalid calls in the table above
  // do not count; each category must hold exactly the one expected line.
  testsupport::ScopedLogCapture log;
  SU::cosineDistance(std::vector<float>{1, 0, 0}, std::vector<float>{1, 0, 0, 0});
  SU::cosineDistance(std::vector<float>{0, 0}, std::vector<float>{1, 0});
  EXPECT_EQ(log->messages("SpeakerUtilities", AppLogger::Level::error),
            std::vector<std::string>{"Invalid embeddings: a.count=3, b.count=4"});
  EXPECT_EQ(log->messages("SpeakerUtilities", AppLogger::Level::warning),
            std::vector<std::string>{"Zero magnitude embedding detected"});
}

TEST(SpeakerUtilities, ValidateUpdateAndAverage) {
  // The threshold is exclusive: a size equal to 0.1 fails and 0.11 passes; an infinite component
  // or an empty vector fails under the default threshold.
  EXPECT_FALSE(SU::validateEmbedding(std::vector<float>{0.1F, 0}, 0.1F));
  EXPECT_TRUE(SU::validateEmbedding(std::vector<float>{0.11F, 0}, 0.1F));
  EXPECT_FALSE(SU::validateEmbedding(std::vector<float>{1, std::numeric_limits<float>::infinity()}));
  EXPECT_FALSE(SU::validateEmbedding(std::vector<float>{}));

  // The expected (√0.5, √0.5) matches blending the unit forms (1, 0) and (0, 1) half and half and
  // normalizing; mixing the raw inputs would point along (1, 1.5) instead.
  const auto blended = SU::updateEmbedding(std::vector<float>{2, 0}, std::vector<float>{0, 3}, 0.5F);
  ASSERT_TRUE(blended);
  EXPECT_NEAR((*blended)[0], std::sqrt(0.5F), 1e-6);
  EXPECT_NEAR((*blended)[1], std::sqrt(0.5F), 1e-6);
  // No result for empty inputs, for a new embedding as small as {0, 0.01}, or for lengths 2 and 3.
  EXPECT_FALSE(SU::updateEmbedding(std::vector<float>{}, std::vector<float>{}, 0.5F));
  EXPECT_FALSE(SU::updateEmbedding(std::vector<float>{1, 0}, std::vector<float>{0, 0.01F}, 0.5F));
  EXPECT_FALSE(SU::updateEmbedding(std::vector<float>{1, 0}, std::vector<float>{0, 1, 0}, 0.5F));

  // The three-element entry does not change the result's length, which stays the 2 of the leading
  // vectors, and the first component is √0.5, as for the normalized mean of (1, 0) and (0, 1).
  const auto average = SU::averageEmbeddings({{1, 0}, {0, 1}, {5, 5, 5}});
  ASSERT_TRUE(average);
  EXPECT_NEAR((*average)[0], std::sqrt(0.5F), 1e-6);
  EXPECT_EQ(average->size(), 2U);
  // An empty list, or a list whose first vector is empty, gives no result.
  EXPECT_FALSE(SU::averageEmbeddings({}));
  EXPECT_FALSE(SU::averageEmbeddings({{}, {1}}));
}

TEST(SpeakerUtilities, AssignmentPolicy) {
  // The macOS values are the current ones, and iOS allows assignment up to distance 0.55.
  EXPECT_EQ(SU::AssignmentConfig::current, SU::AssignmentConfig::macOS);
  EXPECT_EQ(SU::AssignmentConfig::macOS, (SU::AssignmentConfig{0.65F, 0.45F, 4.0F, 1.0F}));
  EXPECT_FLOAT_EQ(SU::AssignmentConfig::iOS.maxDistanceForAssignment, 0.55F);
  struct Row {
    float distance, duration;
    bool assign, update;
    const char* reason;
  };
  // With the macOS values, distance 0.7 is refused, a duration of 0.5 or NaN is too short, and the
  // stored embedding is updated only with duration 5 and distance 0.1 or 0.4, not with duration 2
  // or distance 0.5.
  const std::vector<Row> rows{
      {0.1F, 2.0F, true, false, "Very high confidence match"},
      {0.1F, 5.0F, true, true, "Very high confidence match"},
      {0.5F, 2.0F, true, false, "Sufficient confidence and duration"},
      {0.4F, 5.0F, true, true, "Sufficient confidence and duration"},
      {0.5F, 5.0F, true, false, "Sufficient confidence and duration"},  // beyond the update distance
      {0.5F, 0.5F, false, false, "Duration too short"},
      {0.5F, NAN, false, false, "Duration too short"},
      {0.7F, 9.0F, false, false, "Distance too far"},
  };
  for (const auto& row : rows) {
    const auto decision = SU::shouldAssignSpeaker(row.distance, row.duration, SU::AssignmentConfig::macOS);
    // The confidence is 1 - distance in every row, so 0.9 for distance 0.1.
    EXPECT_EQ(decision, (SU::AssignmentDecision{row.assign, row.update, 1 - row.distance, row.reason}))
        << row.distance << " " << row.duration;
  }
}

TEST(SpeakerUtilities, CreationAndClosestSpeaker) {
  // The minimum of 4 is inclusive: 3.9 fails, shown with one decimal in the message, and 4 passes.
  const auto tooShort = SU::validateSpeakerCreation("3", std::nullopt, 3.9F, std::vector<float>{1, 0});
  EXPECT_EQ(tooShort.failureReason(), "Duration 3.9 < minimum 4.0");
  EXPECT_EQ(SU::validateSpeakerCreation("3", std::nullopt, 4, std::vector<float>{0.01F, 0}).failureReason(),
            "Invalid embedding: failed quality checks");
  // With no name the default is built from the id, and {3, 4} is stored normalized as (0.6, 0.8).
  const auto created = SU::validateSpeakerCreation("3", std::nullopt, 4, std::vector<float>{3, 4});
  ASSERT_TRUE(created.isSuccess());
  EXPECT_EQ(created.params()->name, "Speaker 3");
  EXPECT_FLOAT_EQ(created.params()->embedding[0], 0.6F);

  testsupport::ScopedLogCapture log;
  // A failed creation returns nothing and logs its reason; a success keeps the given name,
  // normalizes {0, 2} to {0, 1} and starts the update count at 1.
  EXPECT_FALSE(SU::createSpeaker("4", "Ann", 1, std::vector<float>{1, 0}));
  EXPECT_TRUE(log->logged("Failed to create speaker: Duration 1.0 < minimum 4.0"));
  const auto speaker = SU::createSpeaker("4", "Ann", 4, std::vector<float>{0, 2});
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->name, "Ann");
  EXPECT_EQ(speaker->currentEmbedding, (std::vector<float>{0, 1}));
  EXPECT_EQ(speaker->updateCount, 1);

  // b and c share an embedding, so the query (0.1, 1) ties between them; a query of another length
  // matches none and reports infinite distance.
  const std::vector<Speaker> candidates{Speaker("a", std::nullopt, {1, 0}, 1), Speaker("b", std::nullopt, {0, 1}, 1),
                                        Speaker("c", std::nullopt, {0, 1}, 1)};
  const auto closest = SU::findClosestSpeaker(std::vector<float>{0.1F, 1}, candidates);
  ASSERT_TRUE(closest.speaker);
  EXPECT_EQ(closest.speaker->id(), "b");  // the earlier of equal distances
  const auto none = SU::findClosestSpeaker(std::vector<float>{1, 0, 0}, candidates);
  EXPECT_FALSE(none.speaker);
  EXPECT_EQ(none.distance, std::numeric_limits<float>::infinity());
}

TEST(SpeakerUtilities, HistoryOperations) {
  struct Row {
    std::size_t before;
    std::size_t after;
    bool recalculate;
  };
  // Each row is the entries before an add with capacity 50, the entries after, and whether a
  // recalculation is flagged: at 50 the oldest entry is dropped to stay at 50, and the flag is set
  // with 2 or 50 entries before but not with 0 or 1.
  for (const Row row : {Row{50, 50, true}, Row{1, 2, false}, Row{2, 3, true}, Row{0, 1, false}}) {
    const auto history = utilitiesHistory(row.before, 0);
    const auto added = SU::addRawEmbedding(history, UUID(), std::vector<float>{0, 2}, Date{99}, 50);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->updated.size(), row.after) << row.before;
    EXPECT_EQ(added->shouldRecalculate, row.recalculate) << row.before;
    // The added {0, 2} is stored normalized at the back.
    EXPECT_EQ(added->updated.back().embedding(), (std::vector<float>{0, 1}));
    if (row.before == 50) {
      EXPECT_EQ(added->updated.front().segmentId(), history[1].segmentId());
    }
  }
  // An embedding failing the quality check gives no result.
  EXPECT_FALSE(SU::addRawEmbedding({}, UUID(), std::vector<float>{0.01F}, Date{}, 50));
  // Capacities outside the contract do not stop the program.
  EXPECT_EQ(SU::addRawEmbedding({}, UUID(), std::vector<float>{1}, Date{}, 0)->updated.size(), 1U);
  // With capacity -1 the merged list is empty.
  EXPECT_EQ(SU::mergeSpeakers(utilitiesHistory(2, 0), 1, utilitiesHistory(2, 0), 1, -1).mergedRaw.size(), 0U);

  const auto one = utilitiesHistory(1, 0);
  // Removing the only entry empties the history and returns that entry without a recalculation; an
  // unknown id leaves the history whole and removes nothing.
  const auto removed = SU::removeRawEmbedding(one, one[0].segmentId());
  EXPECT_TRUE(removed.updated.empty());
  ASSERT_TRUE(removed.removed);
  EXPECT_FALSE(removed.shouldRecalculate);
  const auto missing = SU::removeRawEmbedding(one, UUID());
  EXPECT_EQ(missing.updated.size(), 1U);
  EXPECT_FALSE(missing.removed);

  // The duration grows by the segment's 2 to 5, the history gains the new entry, and the main
  // embedding blends (1, 0) with the normalized (0, 1) half and half, giving √0.5 in the second
  // component.
  const auto updated = SU::updateSpeakerWithSegment(std::vector<float>{1, 0}, utilitiesHistory(2, 0), 3, 2,
                                                    std::vector<float>{0, 4}, UUID(), 0.5F, 1);
  ASSERT_TRUE(updated);
  EXPECT_FLOAT_EQ(updated->updatedDuration, 5);
  EXPECT_EQ(updated->updatedRawEmbeddings.size(), 3U);
  EXPECT_TRUE(updated->shouldRecalculate);
  ASSERT_TRUE(updated->updatedMainEmbedding);
  EXPECT_NEAR((*updated->updatedMainEmbedding)[1], std::sqrt(0.5F), 1e-6);
  // With a segment duration of 0.5 in place of 2 no update is returned.
  EXPECT_FALSE(SU::updateSpeakerWithSegment(std::vector<float>{1, 0}, {}, 3, 0.5F, std::vector<float>{0, 4}, UUID(),
                                            0.5F, 1));
  // An empty main embedding still yields an update, only without a new main embedding.
  const auto noMain = SU::updateSpeakerWithSegment(std::vector<float>{}, {}, 0, 2, std::vector<float>{0, 4}, UUID(),
                                                   0.5F, 1);
  ASSERT_TRUE(noMain);
  EXPECT_FALSE(noMain->updatedMainEmbedding);
}

TEST(SpeakerUtilities, MergeSpeakersKeepsTheNewestFirst) {
  // Interleaved times 0 to 59 give 60 entries against a capacity of 50, so the merge keeps the
  // newest 50, newest first from 59 down to 10, and sums the durations 1.5 + 2.
  const auto first = utilitiesHistory(30, 0, 2);   // 0, 2, ..., 58
  const auto second = utilitiesHistory(30, 1, 2);  // 1, 3, ..., 59
  const auto merged = SU::mergeSpeakers(first, 1.5F, second, 2, 50);
  ASSERT_EQ(merged.mergedRaw.size(), 50U);
  EXPECT_EQ(merged.mergedRaw.front().timestamp(), Date{59});
  EXPECT_EQ(merged.mergedRaw.back().timestamp(), Date{10});
  EXPECT_FLOAT_EQ(merged.mergedDuration, 3.5F);
  EXPECT_TRUE(merged.newMainEmbedding);

  // Below capacity nothing is sorted: the first list, starting at time 100, comes whole before the
  // second, so index 0 holds time 100 rather than the newest, 109.
  const auto small1 = utilitiesHistory(10, 100);
  const auto small2 = utilitiesHistory(10, 0);
  const auto kept = SU::mergeSpeakers(small1, 0, small2, 0, 50);
  ASSERT_EQ(kept.mergedRaw.size(), 20U);
  EXPECT_EQ(kept.mergedRaw[0].segmentId(), small1[0].segmentId());
  EXPECT_EQ(kept.mergedRaw[10].segmentId(), small2[0].segmentId());
  // Two empty histories give no main embedding.
  EXPECT_FALSE(SU::mergeSpeakers({}, 0, {}, 0, 50).newMainEmbedding);
}

}  // namespace
}  // namespace quenvox
