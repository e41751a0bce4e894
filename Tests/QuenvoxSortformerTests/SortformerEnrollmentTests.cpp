/*
 * Tests SortformerFeatureLoader's split of a whole recording into chunks with left and right
 * context plus a tail. It also tests speaker enrollment on the streaming fastV2 diarizer: refusals
 * and their warnings, the speaker memory restored after a refusal or a model failure, and named
 * slots that later audio falls into.
 */
#include <gtest/gtest.h>

#include "Quenvox/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "SortformerModelDoubles.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

// Samples whose centred transform has exactly `frames` mel frames.
std::vector<float> enrollmentSamplesFor(std::int64_t frames) {
  // Inverse of the centred mel count: 200 frames needs 199 × 160 − 112 = 31728 samples.
  return std::vector<float>(static_cast<std::size_t>((frames - 1) * 160 - 112), 0.1f);
}

TEST(SortformerFeatureLoaderTest, ChunksNeedTheirWholeRightContextAndTheTailFollows) {
  struct Case {
    SortformerConfig config;
    std::int64_t frames;
    std::vector<std::array<std::int64_t, 2>> chunks;  // (leftOffset, chunkLength)
    std::optional<std::array<std::int64_t, 2>> tail;
  };
  // With fastV2 at 200 frames, core i starts at 48i and needs 48 core plus 56 right-context
  // frames, so cores at 0, 48 and 96 fit and 144 does not. The tail then runs from 136 to 200,
  // which is 64 frames with 8 of left context.
  const std::vector<Case> cases = {
      {SortformerConfig::fastV2, 200, {{0, 104}, {8, 112}, {8, 112}}, std::array<std::int64_t, 2>{8, 64}},
      {SortformerConfig::fastV2, 100, {}, std::array<std::int64_t, 2>{0, 100}},
      {SortformerConfig::highContextV2, 3039, {}, std::array<std::int64_t, 2>{0, 3039}},
      {SortformerConfig::highContextV2, 3040, {{0, 3040}}, std::array<std::int64_t, 2>{8, 328}},
      {SortformerConfig::fastV2, 0, {}, std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.frames);
    SortformerFeatureLoader loader(row.config,
                                   row.frames > 0 ? enrollmentSamplesFor(row.frames) : std::vector<float>{});
    EXPECT_EQ(loader.featLength, row.frames);
    EXPECT_EQ(loader.numChunks, static_cast<std::int64_t>(row.chunks.size()));
    for (const auto& expected : row.chunks) {
      const auto chunk = loader.next();
      ASSERT_TRUE(chunk);
      EXPECT_EQ(chunk->leftOffset, expected[0]);
      EXPECT_EQ(chunk->chunkLength, expected[1]);
      // Each chunk holds chunkLength frames of 128 mel values.
      EXPECT_EQ(chunk->chunkFeatures.size(), static_cast<std::size_t>(expected[1] * 128));
      // Full chunks carry the right context in mel frames; fastV2's 7 frames give 56.
      EXPECT_EQ(chunk->rightOffset, row.config.chunkRightContext * 8);
    }
    EXPECT_FALSE(loader.next());
    // next stays exhausted once the chunks are used up.
    EXPECT_FALSE(loader.next());
    const auto tail = loader.tail();
    ASSERT_EQ(tail.has_value(), row.tail.has_value());
    if (tail) {
      EXPECT_EQ(tail->leftOffset, (*row.tail)[0]);
      EXPECT_EQ(tail->chunkLength, (*row.tail)[1]);
      EXPECT_EQ(tail->rightOffset, 0);
    }
    // The tail is handed out only once.
    EXPECT_FALSE(loader.tail());
  }
}

struct EnrollmentFixture {
  testsupport::TemporaryDirectory folder;
  sortformertest::StreamingDoubleOptions options;
  // The log capture is a field, so it records warnings during construction and enrollment.
  testsupport::ScopedLogCapture log;
  std::unique_ptr<SortformerDiarizer> diarizer;

  explicit EnrollmentFixture(std::optional<std::int64_t> failAtCall = std::nullopt) {
    options.failAtCall = failAtCall;
    diarizer = std::make_unique<SortformerDiarizer>(SortformerConfig::fastV2);
    diarizer->initialize(SortformerModels::load(
        SortformerConfig::fastV2, sortformertest::writeStreamingDouble(folder.path(), SortformerConfig::fastV2, options)));
  }
  std::vector<std::string> warnings() const {
    return log->messages("SortformerDiarizerPipeline", AppLogger::Level::warning);
  }
  // Each enrollment is one voice speaking for the whole clip.
  std::shared_ptr<DiarizerSpeaker> enroll(int voice, double seconds, std::optional<std::string> name,
                                          bool overwrite = false) {
    return diarizer->enrollSpeaker(sortformertest::scriptedAudio({{voice, 0, seconds}}, seconds, 16000), std::nullopt,
                                   std::move(name), overwrite);
  }
};

TEST(SortformerEnrollmentTest, RefusalsWarnAndLeaveTheSpeakerCacheAsItWas) {
  // Each two-second enrollment runs three chunks; the model fails in the last one below.
  EnrollmentFixture fixture(11);
  ASSERT_TRUE(fixture.enroll(1, 2.0, "Ada"));
  const auto before = fixture.diarizer->state();
  // Clearing the log leaves only the refusal warnings.
  fixture.log->clear();

  struct Case {
    std::vector<float> audio;
    std::optional<std::string> name;
    std::string warning;
  };
  // Half a second is below the 1.04 s minimum, which is 13 frames of 0.08 s: 6 core plus 7 right
  // context.
  const std::vector<Case> cases = {
      {{}, "Bo", "Failed to enroll speaker named 'Bo' because no speech detected"},
      {sortformertest::scriptedAudio({{2, 0, 0.5}}, 0.5, 16000), "Bo",
       "Failed to enroll speaker named 'Bo': not enough audio was provided. Please provide at least 1.04 seconds of "
       "speech."},
      {std::vector<float>(32000, 0.0f), std::nullopt, "Failed to enroll speaker (no name) because no speech detected"},
      {sortformertest::scriptedAudio({{1, 0, 2.0}}, 2.0, 16000), "Cy",
       "Failed to enroll speaker named 'Cy': diarizer matched existing speaker 'Ada' at index 1 and "
       "overwritingAssignedSpeakerName=false"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.warning);
    EXPECT_EQ(fixture.diarizer->enrollSpeaker(row.audio, std::nullopt, row.name, false), nullptr);
    EXPECT_EQ(fixture.warnings().back(), row.warning);
    const auto after = fixture.diarizer->state();
    // Every refusal leaves the FIFO and cache lengths as they were before.
    EXPECT_EQ(after.fifo, before.fifo);
    EXPECT_EQ(after.fifoLength, before.fifoLength);
    EXPECT_EQ(after.spkcacheLength, before.spkcacheLength);
    EXPECT_EQ(fixture.diarizer->timeline()->speakers().size(), 1u);
    EXPECT_EQ(fixture.diarizer->timeline()->speakers().at(1)->name(), "Ada");
    // Enrollment never leaves segments on the timeline.
    EXPECT_FALSE(fixture.diarizer->timeline()->hasSegments());
  }
  EXPECT_FALSE(fixture.log->logged("Enrolled speaker"));

  // A model failure in the middle restores the memories too.
  ASSERT_EQ(fixture.options.calls->size(), 9u);
  EXPECT_THROW(fixture.enroll(2, 3.0, "Bo"), std::exception);
  EXPECT_EQ(fixture.diarizer->state().fifo, before.fifo);
  // The failed enrollment also leaves the frame counter at 0.
  EXPECT_EQ(fixture.diarizer->numFramesProcessed(), 0);
  EXPECT_FALSE(fixture.diarizer->timeline()->hasSegments());
}

TEST(SortformerEnrollmentTest, VoicesEnrolledInARowHoldNamedSlotsForLaterAudio) {
  EnrollmentFixture fixture;
  const auto ada = fixture.enroll(1, 2.0, "Ada");
  ASSERT_TRUE(ada);
  EXPECT_EQ(ada->index(), 1);
  // After the first enrollment the speaker cache is still empty and the FIFO holds the frames.
  EXPECT_TRUE(fixture.log->logged("Enrolled speaker named 'Ada' with 32000 samples (2.0s), spkcache=0, fifo="));
  EXPECT_GT(fixture.diarizer->state().fifoLength, 0);
  const auto bo = fixture.enroll(2, 2.0, "Bo");
  ASSERT_TRUE(bo);
  EXPECT_EQ(bo->index(), 2);
  const auto speakers = fixture.diarizer->timeline()->speakers();
  ASSERT_EQ(speakers.size(), 2u);
  EXPECT_EQ(speakers.at(1)->name(), "Ada");
  EXPECT_EQ(speakers.at(2)->name(), "Bo");
  // Enrollment leaves the frame counter at 0.
  EXPECT_EQ(fixture.diarizer->numFramesProcessed(), 0);

  // With overwrite set, a match with Ada renames slot 1 instead of refusing.
  const auto renamed = fixture.enroll(1, 2.0, "Cy", true);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name(), "Cy");
  EXPECT_EQ(fixture.warnings().back(), "Newly-enrolled speaker named 'Cy' will overwrite the old one named Ada at index 1");

  // A whole recording right after enrollment keeps the names and the cache; later audio of an
  // enrolled voice lands in its named slot.
  const auto timeline = fixture.diarizer->processComplete(
      sortformertest::scriptedAudio({{2, 0.5, 2.0}}, 3, 16000), std::nullopt, std::nullopt, true, nullptr);
  EXPECT_EQ(timeline->speakers().at(2)->name(), "Bo");
  EXPECT_EQ(timeline->speakers().at(2)->finalizedSegmentCount(), 1);
  // With the third argument false, slot 2 has no name.
  const auto forgotten = fixture.diarizer->processComplete(
      sortformertest::scriptedAudio({{2, 0.5, 2.0}}, 3, 16000), std::nullopt, false, true, nullptr);
  EXPECT_EQ(forgotten->speakers().at(2)->name(), std::nullopt);
}

}  // namespace
}  // namespace quenvox
