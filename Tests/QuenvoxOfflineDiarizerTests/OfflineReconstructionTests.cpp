/*
 * Tests the offline reconstruction stage, which turns segmentation windows, per-speaker cluster
 * assignments and cluster centroids into timed speaker segments. It also covers the stage's merge,
 * trim and speaker-database steps, the zero-vote re-embedder and the constrained cluster
 * assignment. windowOf builds a single window with chosen active frames, and noMinimum zeroes the
 * minimum durations so that runs of a few frames survive. Assignments are given per chunk and
 * local speaker, with -2 for a speaker left without a cluster, and cluster index k appears as
 * speaker S(k+1). expectSegments checks the counts match, then compares speaker, start, end and
 * quality within 1e-5.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Quenvox/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineReconstruction.hpp"
#include "Support/CapturingLogSink.hpp"

namespace quenvox {
namespace {

// A plain copy of the fields the tests compare, taken through the segment's accessors.
struct SegmentView {
  std::string speaker;
  float start, end, quality;
};

std::vector<SegmentView> viewOf(const std::vector<TimedSpeakerSegment>& segments) {
  std::vector<SegmentView> views;
  for (const auto& s : segments) views.push_back({s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds(), s.qualityScore()});
  return views;
}

void expectSegments(const std::vector<TimedSpeakerSegment>& actual, const std::vector<SegmentView>& expected) {
  const auto views = viewOf(actual);
  // ASSERT stops the test before indexing if the counts differ; the streamed index names the
  // failing segment.
  ASSERT_EQ(views.size(), expected.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(views[i].speaker, expected[i].speaker) << i;
    EXPECT_NEAR(views[i].start, expected[i].start, 1e-5) << i;
    EXPECT_NEAR(views[i].end, expected[i].end, 1e-5) << i;
    EXPECT_NEAR(views[i].quality, expected[i].quality, 1e-5) << i;
  }
}

OfflineDiarizerConfig noMinimum() {
  auto config = OfflineDiarizerConfig::defaultConfig();
  // The default minimums would drop the short runs used below, as the default-config check in the
  // single-run test shows.
  config.embedding.minSegmentDurationSeconds = 0;
  config.segmentation.minDurationOn = 0;
  return config;
}

// One window of `frames` frames of d seconds, three local speakers, with the listed frames of
// each speaker active.
SegmentationOutput windowOf(std::int64_t frames, double d, const std::vector<std::vector<std::int64_t>>& activeFrames,
                            double offset = 0) {
  SegmentationOutput output;
  output.numChunks = 1;
  output.numFrames = frames;
  output.numSpeakers = 3;
  output.frameDuration = d;
  output.chunkOffsets = {offset};
  // Every frame starts with all three speakers at weight 0; listed frame indices must lie below
  // frames.
  output.speakerWeights.assign(1, std::vector<std::vector<float>>(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0f)));
  for (std::size_t s = 0; s < activeFrames.size(); ++s) {
    for (const auto f : activeFrames[s]) output.speakerWeights[0][static_cast<std::size_t>(f)][s] = 1.0f;
  }
  return output;
}

TEST(OfflineReconstruction, DegenerateSegmentationsGiveNoSegments) {
  const OfflineReconstruction reconstruction(noMinimum());
  auto segmentation = windowOf(10, 0.1, {{2, 3}});
  // Each pass breaks one field: no chunks, no frames, or a zero frame duration.
  for (const auto change : {0, 1, 2}) {
    auto broken = segmentation;
    if (change == 0) broken.numChunks = 0;
    if (change == 1) broken.numFrames = 0;
    if (change == 2) broken.frameDuration = 0;
    // Speaker 0 of the only chunk maps to cluster 0; the other two are unassigned.
    EXPECT_TRUE(reconstruction.buildSegments(broken, {{0, -2, -2}}, {{1.0, 0.0}}).empty()) << change;
  }
  // A window without a finite offset has no place on the grid.
  segmentation.chunkOffsets = {std::numeric_limits<double>::infinity()};
  EXPECT_TRUE(reconstruction.buildSegments(segmentation, {{0, -2, -2}}, {{1.0, 0.0}}).empty());
}

TEST(OfflineReconstruction, OneSpeakerRunBecomesOneSegmentWithItsCentroid) {
  // Frames 2..6 at 0.1 s each run from 0.2 s to the end of frame 6 at 0.7 s.
  const auto segmentation = windowOf(10, 0.1, {{2, 3, 4, 5, 6}});
  const auto segments = OfflineReconstruction(noMinimum()).buildSegments(segmentation, {{0, -2, -2}}, {{1.0, 2.0}});
  expectSegments(segments, {{"S1", 0.2f, 0.7f, 1.0f}});
  // The segment carries its cluster's centroid, converted to float.
  EXPECT_EQ(segments[0].embedding(), (std::vector<float>{1.0f, 2.0f}));
  // With the default minimums, the 0.5 s run is dropped.
  EXPECT_TRUE(OfflineReconstruction(OfflineDiarizerConfig::defaultConfig())
                  .buildSegments(segmentation, {{0, -2, -2}}, {{1.0, 2.0}})
                  .empty());
  // Active up to the last grid frame: the segment ends with that frame.
  const auto tail = OfflineReconstruction(noMinimum()).buildSegments(windowOf(10, 0.1, {{7, 8, 9}}), {{0, -2, -2}}, {{1.0}});
  // Frames 7..9 end at 10 x 0.1 = 1.0 s, the end of the grid.
  expectSegments(tail, {{"S1", 0.7f, 1.0f, 1.0f}});
}

TEST(OfflineReconstruction, SpeakerCountsRoundHalfToEvenAndStayWithinTheCentroids) {
  // Two windows overlapping on grid frame 5: one has speakers 0 and 1 active there, the other
  // speaker 0 only; mean 1.5 rounds to 2.
  SegmentationOutput two = windowOf(10, 0.1, {{5}, {5}});
  two.numChunks = 2;
  // The second window starts at 0.5 s, so its frame 0 falls on grid frame 5, where the first
  // window has speakers 0 and 1.
  two.chunkOffsets = {0.0, 0.5};
  two.speakerWeights.push_back(windowOf(10, 0.1, {{0}}).speakerWeights[0]);
  testsupport::ScopedLogCapture log;
  // Window 0 maps speakers 0 and 1 to clusters 0 and 1; window 1 maps speaker 0 to cluster 0.
  const auto segments = OfflineReconstruction(noMinimum()).buildSegments(two, {{0, 1, -2}, {0, -2, -2}}, {{1.0}, {2.0}});
  expectSegments(segments, {{"S1", 0.5f, 0.6f, 1.0f}});  // exclusive: S2 loses the shared frame
  // The grid spans 1.5 s, or 15 frames: 14 have count 0, and only grid frame 5 has count 2.
  EXPECT_TRUE(log->logged("Speaker-count histogram 0:14, 2:1"));
  auto shared = noMinimum();
  // Allowing overlap keeps the shared frame for both clusters.
  shared.postProcessing.exclusiveSegments = false;
  expectSegments(OfflineReconstruction(shared).buildSegments(two, {{0, 1, -2}, {0, -2, -2}}, {{1.0}, {2.0}}),
                 {{"S1", 0.5f, 0.6f, 1.0f}, {"S2", 0.5f, 0.6f, 1.0f}});
  // With one centroid two active speakers keep one cluster.
  const auto one = OfflineReconstruction(shared).buildSegments(windowOf(10, 0.1, {{5}, {5}}), {{0, 0, -2}}, {{1.0}});
  expectSegments(one, {{"S1", 0.5f, 0.6f, 1.0f}});
}

TEST(OfflineReconstruction, UnclaimedFramesGoToTheLowestClusterUnlessReembedded) {
  // Frames 0..19 of 0.02 s cover 0.0 s to 0.4 s, all for speaker 0.
  const auto segmentation = windowOf(30, 0.02, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}});
  const std::vector<std::vector<double>> centroids{{1.0, 0.0}, {0.0, 1.0}};
  // With every local speaker unassigned, the frames still go to cluster 0 (S1), with quality 0.
  expectSegments(OfflineReconstruction(noMinimum()).buildSegments(segmentation, {{-2, -2, -2}}, centroids),
                 {{"S1", 0.0f, 0.4f, 0.0f}});

  auto config = noMinimum();
  config.zeroVoteReembed.enabled = true;
  testsupport::ScopedLogCapture log;
  std::vector<std::pair<double, double>> spans;
  const auto reembedded = OfflineReconstruction(config).buildSegments(
      segmentation, {{-2, -2, -2}}, centroids, [&](double start, double end) -> std::optional<std::vector<float>> {
        spans.emplace_back(start, end);
        return std::vector<float>{0.1f, 0.9f};
      });
  expectSegments(reembedded, {{"S2", 0.0f, 0.4f, 0.0f}});
  ASSERT_EQ(spans.size(), 1u);
  // The span covers the 20 frames: 20 x 0.02 = 0.4 s.
  EXPECT_NEAR(spans[0].second, 0.4, 1e-12);
  // Cosines of (0.1, 0.9) with the unit centroids are 0.1 / 0.906 = 0.110 and 0.9 / 0.906 = 0.994,
  // so cluster 1, S2, wins.
  EXPECT_TRUE(log->logged("Zero-vote re-embed [0.00s\u20130.40s]: assigned S2 (cosines [0.110, 0.994])"));

  const auto failed = OfflineReconstruction(config).buildSegments(
      segmentation, {{-2, -2, -2}}, centroids, [](double, double) -> std::optional<std::vector<float>> { return {}; });
  expectSegments(failed, {{"S1", 0.0f, 0.4f, 0.0f}});
  EXPECT_TRUE(log->logged("Zero-vote re-embed [0.00s\u20130.40s]: embedding failed; keeping tie-break assignment"));
}

TEST(ZeroVoteReembedder, DetectsLongEnoughRunsAndPicksTheFirstBestCentroid) {
  const std::vector<std::vector<double>> zeros(40, std::vector<double>{0.0});
  std::vector<std::int64_t> counts(40, 0);
  for (int i = 0; i < 19; ++i) counts[static_cast<std::size_t>(i)] = 1;  // 19 frames: too short
  for (int i = 20; i < 40; ++i) counts[static_cast<std::size_t>(i)] = 1;  // 20 frames, to the end
  // The first run lasts 19 x 0.02 = 0.38 s, under the 0.4 s minimum; the second lasts exactly 0.4
  // s and is kept as the half-open range 20..40, ending at the last frame.
  const auto runs = ZeroVoteReembedder::detectRuns(counts, zeros, 0.02, 0.4);
  EXPECT_EQ(runs, (std::vector<ZeroVoteReembedder::Range>{{20, 40}}));
  // A frame duration of 0 gives no runs at all.
  EXPECT_TRUE(ZeroVoteReembedder::detectRuns(counts, zeros, 0.0, 0.4).empty());

  const double nan = std::nan("");
  // A NaN value, a centroid of another length and an all-zero embedding each give no assignment.
  EXPECT_FALSE(ZeroVoteReembedder::assignment({nan, 1.0}, {{1.0, 0.0}}));
  EXPECT_FALSE(ZeroVoteReembedder::assignment({1.0, 0.0}, {{1.0, 0.0, 0.0}}));
  EXPECT_FALSE(ZeroVoteReembedder::assignment({0.0, 0.0}, {{1.0, 0.0}}));
  // Cosines are 0.5, 0.9 and 0.9; the tie between clusters 1 and 2 goes to the lower index, and
  // the cosines of all three are reported.
  const auto picked = ZeroVoteReembedder::assignment(
      {1.0, 0.0}, {{0.5, std::sqrt(0.75)}, {0.9, std::sqrt(1 - 0.81)}, {0.9, std::sqrt(1 - 0.81)}});
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->clusterIndex, 1);
  EXPECT_NEAR(picked->cosines[2], 0.9, 1e-12);
}

// Builds a segment with quality 1 and no embedding unless these are given.
TimedSpeakerSegment segment(const std::string& speaker, float start, float end, float quality = 1.0f,
                            std::vector<float> embedding = {}) {
  return TimedSpeakerSegment(speaker, std::move(embedding), start, end, quality);
}

TEST(OfflineReconstruction, MergesNeighboursAcrossShortGaps) {
  auto config = noMinimum();
  const OfflineReconstruction reconstruction(config);
  struct Case {
    std::string name;
    std::vector<TimedSpeakerSegment> input;
    std::vector<SegmentView> merged;
  };
  // Gaps run from one segment's end to the next one's start: 0.5 s merges and 0.75 s does not, a
  // same-speaker pair with S2 in between stays apart, and results come back in start order. In the
  // last case, durations 2 and 0.95 weight qualities 1.0 and 0.5 to about 0.839, even though the
  // merged span is 3 s.
  const std::vector<Case> cases{
      {"gap equal to the threshold", {segment("S1", 0, 1), segment("S1", 1.5f, 3)}, {{"S1", 0, 3, 1}}},
      {"gap above", {segment("S1", 0, 1), segment("S1", 1.75f, 3)}, {{"S1", 0, 1, 1}, {"S1", 1.75f, 3, 1}}},
      {"another speaker between",
       {segment("S1", 0, 1), segment("S1", 1.2f, 3), segment("S2", 1.1f, 1.15f)},
       {{"S1", 0, 1, 1}, {"S2", 1.1f, 1.15f, 1}, {"S1", 1.2f, 3, 1}}},
      {"quality weighted by duration",
       {segment("S1", 0, 2, 1.0f), segment("S1", 2.05f, 3, 0.5f)},
       {{"S1", 0, 3, static_cast<float>((2 * 1.0 + 0.95 * 0.5) / 2.95)}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // 0.5 is the gap threshold, inclusive as the first case shows.
    expectSegments(reconstruction.mergeSegments(row.input, 0.5), row.merged);
  }
}

TEST(OfflineReconstruction, ExclusiveTrimKeepsTheEarlierSpeaker) {
  const OfflineReconstruction reconstruction(OfflineDiarizerConfig::defaultConfig());
  // S2's overlap with the earlier S1 is cut, leaving 5..8; its quality of 0.6 equals the 3 s kept
  // out of its original 5 s.
  expectSegments(reconstruction.sanitize({segment("S1", 0, 5), segment("S2", 3, 8)}),
                 {{"S1", 0, 5, 1}, {"S2", 5, 8, 0.6f}});
  // Trimmed to 5..5.5, the remainder is dropped, and a segment wholly inside S1 vanishes.
  expectSegments(reconstruction.sanitize({segment("S1", 0, 5), segment("S2", 3, 5.5f)}), {{"S1", 0, 5, 1}});
  expectSegments(reconstruction.sanitize({segment("S1", 0, 5), segment("S2", 1, 4)}), {{"S1", 0, 5, 1}});
  auto overlapping = OfflineDiarizerConfig::defaultConfig();
  overlapping.postProcessing.exclusiveSegments = false;
  // Without exclusivity, segments are only sorted by start and their bounds stay untouched.
  expectSegments(OfflineReconstruction(overlapping).sanitize({segment("S2", 3, 8), segment("S1", 0, 5)}),
                 {{"S1", 0, 5, 1}, {"S2", 3, 8, 1}});
}

TEST(OfflineReconstruction, SpeakerDatabaseAveragesEachSpeakersEmbeddings) {
  const auto database = OfflineReconstruction::buildSpeakerDatabase(
      {segment("S1", 0, 1, 1, {1, 3}), segment("S2", 1, 2, 1, {7, 7}), segment("S1", 2, 3, 1, {3, 5})});
  // Elementwise means per speaker: (1, 3) and (3, 5) average to (2, 4).
  EXPECT_EQ(database.at("S1"), (std::vector<float>{2, 4}));
  EXPECT_EQ(database.at("S2"), (std::vector<float>{7, 7}));
  EXPECT_TRUE(OfflineReconstruction::buildSpeakerDatabase({}).empty());
}

TEST(ConstrainedClusterAssignment, GivesTheSpeakersOfOneChunkDistinctClusters) {
  // Both speakers of each chunk prefer cluster 0.
  const std::vector<std::vector<double>> scores{{0.9, 0.8, 0.1}, {0.95, 0.1, 0.2}, {0.9, 0.1, 0.3}, {0.8, 0.2, 0.7}};
  // Rows are chunk-speakers and columns are clusters, and the second argument gives each row's
  // chunk. Chunk 0 puts rows 1 and 0 into clusters 0 and 1 for a total of 0.95 + 0.8 = 1.75,
  // against 0.9 + 0.2 = 1.1 the other way. Chunk 1 scores 0.9 + 0.7 = 1.6 against 0.8 + 0.3.
  EXPECT_EQ(ConstrainedClusterAssignment::assign(scores, {0, 0, 1, 1}), (std::vector<std::int64_t>{1, 0, 0, 2}));
  // Three speakers, two clusters: one stays unassigned (-2).
  const auto crowded = ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.1, 0.9}, {0.5, 0.5}}, {3, 3, 3});
  EXPECT_EQ(std::count(crowded.begin(), crowded.end(), ConstrainedClusterAssignment::unassigned), 1);
  // The two speakers with clear favourites keep them, so the undecided third one is the one left
  // unassigned.
  EXPECT_EQ(crowded[0], 0);
  EXPECT_EQ(crowded[1], 1);
}

}  // namespace
}  // namespace quenvox
