/*
 * Tests the free functions of OfflineClusteringStage. Centroids come from VBx responsibilities, or
 * else from labels. Embeddings are assigned to the best centroid by cosine score. The stage also
 * builds the chunk-by-speaker cluster table, the public chunk embeddings with their speaker ids,
 * and the export text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Quenvox/Diarizer/Offline/Core/OfflineClusteringStage.hpp"
#include "Support/CapturingLogSink.hpp"

namespace quenvox {
namespace {

namespace Stage = OfflineClusteringStage;

// Each centroid is the responsibility-weighted mean of the rows. Cluster 0 has weights {1,0.5,0},
// giving (1+1.5, 0)/1.5. Cluster 2 has weights {0,0.5,1}, giving (1.5,2)/1.5. Cluster 1, with pi
// 1e-8, is left out.
TEST(OfflineClusteringStage, CentroidsComeFromActiveResponsibilitiesOrLabels) {
  const Stage::Rows training{{1, 0}, {3, 0}, {0, 2}};
  VBxOutput output;
  output.gamma = {{1, 0, 0}, {0.5, 0, 0.5}, {0, 0, 1}};
  output.pi = {0.6, 1e-8, 0.4};  // cluster 1 is inactive: no centroid
  EXPECT_EQ(Stage::computeCentroids(training, output, {0, 0, 1}),
            (Stage::Rows{{(1 + 1.5) / 1.5, 0}, {1.5 / 1.5, 2 / 1.5}}));
  output.gamma = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  output.pi = {0.6, 0.0, 0.4};  // active but never responsible: a zero centroid
  EXPECT_EQ(Stage::computeCentroids(training, output, {0, 0, 1})[1], (std::vector<double>{0, 0}));
  // Without responsibilities the labels decide, in ascending label order.
  EXPECT_EQ(Stage::computeCentroids(training, VBxOutput{}, {7, 2, 7}), (Stage::Rows{{3, 0}, {0.5, 1}}));
  VBxOutput adjusted;
  adjusted.wasAdjusted = true;
  adjusted.centroids = {{9, 9}};
  // When wasAdjusted is set, the stored centroids are returned as they are.
  EXPECT_EQ(Stage::computeCentroids(training, adjusted, {0, 0, 0}), adjusted.centroids);
  EXPECT_EQ(Stage::computeFallbackCentroids(training), (Stage::Rows{{4.0 / 3, 2.0 / 3}}));
  EXPECT_TRUE(Stage::computeFallbackCentroids({}).empty());
}

// (2,2.1) is closest in angle to (1,1). The NaN row and the zero row both fall to index 0, and so
// does every row when there are no centroids.
TEST(OfflineClusteringStage, AssignsByCosineWithTiesAndNaNToTheLowestIndex) {
  const Stage::Rows centroids{{1, 0}, {0, 1}, {1, 1}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Stage::assignEmbeddings({{5, 0}, {0, 0.1}, {2, 2.1}, {nan, 1}, {0, 0}}, centroids),
            (std::vector<std::int64_t>{0, 1, 2, 0, 0}));
  EXPECT_EQ(Stage::assignEmbeddings({{1, 2}}, {}), (std::vector<std::int64_t>{0}));
  // A zero centroid scores 0, and so does a centroid of another length. (3,4) against (1,0) gives
  // 3/5 = 0.6.
  const auto scores = Stage::centroidScores({{3, 4}}, {{0, 0}, {1, 0}, {1, 0, 0}});
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0][0], 0.0);
  EXPECT_NEAR(scores[0][1], 0.6, 1e-15);
  EXPECT_EQ(scores[0][2], 0.0);
}

// The table is numChunks by numSpeakers, with -2 meaning unassigned. The second embedding at chunk
// 0, speaker 0 overwrites the first, giving 0. Chunk 2 and speaker 3 are out of range and are
// skipped. Label 5 is not below the cluster count of 2, so cell (1,1) stays -2.
TEST(OfflineClusteringStage, ChunkTableTakesTheLaterEmbeddingAndSkipsOutsiders) {
  SegmentationOutput segmentation;
  segmentation.numChunks = 2;
  segmentation.numSpeakers = 3;
  const auto at = [](std::int64_t chunk, std::int64_t speaker) {
    TimedEmbedding embedding;
    embedding.chunkIndex = chunk;
    embedding.speakerIndex = speaker;
    return embedding;
  };
  const std::vector<TimedEmbedding> timed{at(0, 0), at(0, 0), at(1, 2), at(2, 0), at(1, 3), at(1, 1)};
  const auto table = Stage::buildChunkAssignments(segmentation, timed, {1, 0, 1, 0, 0, 5}, 2);
  EXPECT_EQ(table, (std::vector<std::vector<std::int64_t>>{{0, -2, -2}, {-2, -2, 1}}));
}

// When the counts differ, the result is empty and a warning is logged. Otherwise assignment 1
// becomes speaker "S2" and -2 becomes an empty id.
TEST(OfflineClusteringStage, ChunkEmbeddingsNeedOneAssignmentEach) {
  testsupport::ScopedLogCapture log;
  TimedEmbedding embedding;
  embedding.startTime = 1.5;
  const auto logger = AppLogger("OfflineDiarizer");
  EXPECT_TRUE(Stage::buildPublicChunkEmbeddings({embedding, embedding}, {0}, logger).empty());
  EXPECT_TRUE(log->logged("buildPublicChunkEmbeddings: timedEmbeddings.count (2) != assignments.count (1); "
                          "chunkEmbeddings will be empty"));
  const auto chunks = Stage::buildPublicChunkEmbeddings({embedding, embedding}, {1, -2}, logger);
  EXPECT_EQ(chunks[0].speakerId, "S2");
  EXPECT_EQ(chunks[1].speakerId, "");
  EXPECT_EQ(chunks[0].startTimeSeconds, 1.5);
  // The export's missing mark is -1, also past the end of the assignments.
  const auto text = Stage::exportText({embedding, embedding, embedding}, {3, -2});
  EXPECT_NE(text.find("\"cluster\":3"), std::string::npos);
  EXPECT_EQ(text.find("-2"), std::string::npos);
  // Two minus signs: the -1 for the second embedding and the -1 for the third, which has no
  // assignment at all.
  EXPECT_EQ(std::count(text.begin(), text.end(), '-'), 2);
  embedding.rho128 = {std::numeric_limits<double>::infinity()};
  // An infinite value in rho128 makes the export throw.
  EXPECT_THROW(Stage::exportText({embedding}, {0}), std::exception);
}

}  // namespace
}  // namespace quenvox
