/*
 * Checks VBxClustering. refine() takes feature rows and starting cluster ids and returns per-frame
 * cluster weights (gamma), cluster priors (pi), the ELBO of each iteration, hard clusters and a
 * cluster count. The static runVBx() is the flat-array core that refine() feeds, and
 * applyConstraints() re-clusters a result whose speaker count falls outside the given bounds.
 * Further tests cover smoothing of one-hot starts, clamping of ids, psi fallback and flooring,
 * ELBO-based stopping, and refusal of bad input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Diarizer/Offline/Clustering/VBxClustering.hpp"

namespace quenvox {
namespace {

// Builds a clusterer from the default configuration, with only the iteration cap and psi replaced.
VBxClustering vbxWith(std::vector<double> psi, std::int64_t maxIterations = 20) {
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.vbx.maxIterations = maxIterations;
  return VBxClustering(config, std::move(psi));
}

TEST(VBxClustering, OneFrameConvergesAfterTwoEqualElbos) {
  // With one frame and one cluster nothing can move, so the second ELBO equals the first and the
  // loop stops there.
  const auto output = vbxWith({1.0}).refine({{1.0}}, {0});
  ASSERT_EQ(output.elbos.size(), 2u);
  EXPECT_NEAR(output.elbos[0], -0.130062, 1e-6);
  EXPECT_NEAR(output.elbos[1], -0.130062, 1e-6);
  EXPECT_EQ(output.gamma, (std::vector<std::vector<double>>{{1.0}}));
  EXPECT_EQ(output.pi, std::vector<double>{1.0});
  EXPECT_EQ(output.hardClusters, (std::vector<std::vector<std::int64_t>>{{0}}));
  EXPECT_EQ(output.numClusters, 1);
  EXPECT_FALSE(output.wasAdjusted);
}

TEST(VBxClustering, SmoothsOneHotStartsAndCountsDistinctIds) {
  // maxIterations 0: the smoothed start comes back unchanged, with uniform weights.
  const auto core = VBxClustering::runVBx({0, 0, 0}, 3, 1, {1.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 3, 0, 1e-4, 0.07, 0.8, 7.0);
  EXPECT_NEAR(core.gamma[0], 0.99818, 1e-5);
  EXPECT_NEAR(core.gamma[1], 0.00091, 1e-5);
  EXPECT_NEAR(core.gamma[0], std::exp(7.0) / (std::exp(7.0) + 2), 1e-12);
  EXPECT_EQ(core.pi, std::vector<double>(3, 1.0 / 3));
  EXPECT_TRUE(core.elbos.empty());

  testsupport::ScopedLogCapture log;
  // Ids {0, 0, 5} hold two distinct values, so 2 clusters are used. The id 5 is clamped to the
  // last cluster, 1.
  const auto output = vbxWith({1.0, 1.0}, 1).refine({{1, 0}, {1, 0.1}, {0, 1}}, {0, 0, 5});
  EXPECT_EQ(output.numClusters, 2);
  EXPECT_EQ(output.gamma.size(), 3u);
  EXPECT_GT(output.gamma[2][1], 0.5);  // id 5 was clamped to speaker 1
  EXPECT_TRUE(log->logged("VBx warm start clusters: 2 histogram: [0: 2, 5: 1]"));
}

TEST(VBxClustering, RowsWithoutAStartAreUniformAndAShortPsiFallsBackToOnes) {
  testsupport::ScopedLogCapture log;
  const std::vector<std::vector<double>> rows{{1, 0}, {0, 1}, {0.5, 0.5}};
  // The starts cover only two of the three rows. Psi has 1 value for 2-value rows, so ones are
  // used instead, and the result matches an explicit psi of {1, 1}.
  const auto output = vbxWith({1.0}, 1).refine(rows, {0, 1});
  EXPECT_TRUE(log->logged("PLDA psi dimension (1) mismatches rho dimension (2); falling back to identity"));
  EXPECT_EQ(output, vbxWith({1.0, 1.0}, 1).refine(rows, {0, 1}));
  // Row 2's start is all zeros, and with no iterations it comes back as an even split, 0.5 and
  // 0.5.
  const auto core = VBxClustering::runVBx({1, 0, 0, 1, 0.5, 0.5}, 3, 2, {1, 1}, {1, 0, 0, 1, 0, 0}, 2, 0, 1e-4, 0.07,
                                          0.8, 7.0);
  EXPECT_EQ(core.gamma[4], 0.5);
  EXPECT_EQ(core.gamma[5], 0.5);
}

TEST(VBxClustering, SingleSpeakerTakesEveryFrame) {
  // Every start is cluster 0, so a single cluster takes every frame with weight 1 and prior 1.
  const auto output = vbxWith({2.0, 0.5}).refine({{1, 2}, {3, -1}, {0, 0}}, {0, 0, 0});
  EXPECT_EQ(output.pi, std::vector<double>{1.0});
  for (const auto& row : output.gamma) EXPECT_EQ(row, std::vector<double>{1.0});
  EXPECT_EQ(output.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 0, 0}}));
  EXPECT_FALSE(output.elbos.empty());
}

// A variance of 0 (either sign) is floored like any below 1e-12: degenerate, but it clusters.
TEST(VBxClustering, ZeroVariancesClusterAsTheFloor) {
  const std::vector<std::vector<double>> rows{{1, 2, 0.5}, {1.1, 2, -0.5}, {-3, 0.5, 1}, {-3.2, 0.4, 0}};
  const auto output = vbxWith({0.0, -0.0, 2.0}).refine(rows, {0, 0, 1, 1});
  // Both signs of zero give the same result as the 1e-12 floor itself.
  EXPECT_EQ(output, vbxWith({1e-12, 1e-12, 2.0}).refine(rows, {0, 0, 1, 1}));
  for (const auto& row : output.gamma) {
    for (const double value : row) EXPECT_TRUE(std::isfinite(value));
  }
  for (const double elbo : output.elbos) EXPECT_TRUE(std::isfinite(elbo));
}

TEST(VBxClustering, StopsOnlyWhenTheElboChangeFallsBelowTolerance) {
  // Two well-separated groups with a wrong warm start: the ELBO moves for several iterations.
  std::vector<std::vector<double>> rows;
  std::vector<std::int64_t> start;
  for (int i = 0; i < 20; ++i) {
    // Rows 0 to 9 sit near x = 4 and rows 10 to 19 near x = -4, while the alternating start mixes
    // the two groups.
    rows.push_back({i < 10 ? 4.0 : -4.0, 0.1 * i});
    start.push_back(i % 2);
  }
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.clustering.warmStartFa = 0.5;
  const auto output = VBxClustering(config, {1.0, 1.0}).refine(rows, start);
  ASSERT_GE(output.elbos.size(), 2u);
  const auto n = output.elbos.size();
  // Fewer than 20 ELBOs is taken to mean the loop stopped on tolerance, so the final step must be
  // below 1e-4.
  if (n < 20) {
    EXPECT_LT(std::abs(output.elbos[n - 1] - output.elbos[n - 2]), 1e-4);
  }
  // Every step before the last stays at or above the tolerance, so the loop never stopped while
  // the ELBO was still moving by 1e-4 or more.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    EXPECT_GE(std::abs(output.elbos[i] - output.elbos[i - 1]), 1e-4) << i;
  }
}

TEST(VBxClustering, RefusesRaggedRowsAndTooManyStartsAndRejectsOversizedCores) {
  testsupport::ScopedLogCapture log;
  const auto vbx = vbxWith({1.0, 1.0});
  // Ragged rows, more starts than rows, no rows and empty rows each give an empty VBxOutput, with
  // the reason logged, rather than an exception.
  EXPECT_EQ(vbx.refine({{1, 0}, {1}}, {0, 0}), VBxOutput{});
  EXPECT_EQ(vbx.refine({{1, 0}}, {0, 1}), VBxOutput{});
  EXPECT_EQ(vbx.refine({}, {}), VBxOutput{});
  EXPECT_EQ(vbx.refine({{}}, {0}), VBxOutput{});
  EXPECT_TRUE(log->logged("VBx feature row 1 has 1 values, expected 2"));
  EXPECT_TRUE(log->logged("VBx received 2 initial clusters for 1 feature rows"));
  EXPECT_TRUE(log->logged("VBx received empty feature vectors"));
  const auto error = testsupport::expectError<ASRError>(
      [] { VBxClustering::runVBx({}, 1LL << 31, 1, {1}, {}, 1, 1, 1e-4, 0.07, 0.8, 7); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "ASR processing failed: VBx frame count exceeds supported range");
}

// Row i gets 0.8 on cluster peaks[i] and 0.1 on the other two clusters. The count is set to 3
// whatever the peaks.
VBxOutput outputPeaking(const std::vector<int>& peaks, std::vector<double> pi) {
  VBxOutput output;
  for (const int peak : peaks) {
    std::vector<double> row(3, 0.1);
    row[static_cast<std::size_t>(peak)] = 0.8;
    output.gamma.push_back(row);
  }
  output.pi = std::move(pi);
  output.numClusters = 3;
  return output;
}

TEST(VBxClustering, ConstraintsReclusterOnlyCountsOutsideTheBounds) {
  const std::vector<std::vector<double>> embeddings{{1, 0, 0}, {0.9, 0.1, 0}, {0, 1, 0}, {0, 0.9, 0.1}, {0, 0, 1}};
  // The log line below shows that bounds of 2 and 2 with a target of 2 allow exactly two speakers.
  const SpeakerCountConstraints two{2, 2, 2};
  testsupport::ScopedLogCapture log;

  const auto three = outputPeaking({0, 0, 1, 1, 2}, {0.4, 0.4, 0.2});
  // Peaks and priors both use three clusters. The result is re-clustered to 2 with 2 centroids,
  // while gamma is kept as it was.
  const auto adjusted = VBxClustering::applyConstraints(three, embeddings, two);
  EXPECT_TRUE(adjusted.wasAdjusted);
  EXPECT_EQ(adjusted.originalClusterCount, 3);
  EXPECT_EQ(adjusted.numClusters, 2);
  EXPECT_EQ(adjusted.centroids.size(), 2u);
  EXPECT_EQ(adjusted.gamma, three.gamma);
  EXPECT_TRUE(log->logged("Speaker count 3 outside bounds [2, 2]; re-clustering to 2"));

  const auto fits = outputPeaking({0, 0, 1, 1, 1}, {0.5, 0.5, 0.0});
  // Cluster 2 never peaks and has prior 0, so two speakers are counted and the output comes back
  // unchanged. Without constraints the output is always unchanged.
  EXPECT_EQ(VBxClustering::applyConstraints(fits, embeddings, two), fits);
  EXPECT_EQ(VBxClustering::applyConstraints(three, embeddings, std::nullopt), three);

  // No frame peaks on cluster 2, but its prior of 0.2 still counts it, so three speakers are
  // counted and the output is re-clustered.
  const auto threeActive = outputPeaking({0, 0, 1, 1, 1}, {0.4, 0.4, 0.2});
  const auto reclustered = VBxClustering::applyConstraints(threeActive, embeddings, two);
  EXPECT_TRUE(reclustered.wasAdjusted);
  EXPECT_EQ(reclustered.originalClusterCount, 3);

  // A target of at least the embedding count gives every embedding its own cluster.
  const SpeakerCountConstraints many{7, 7, 7};
  const auto spread = VBxClustering::applyConstraints(fits, embeddings, many);
  EXPECT_EQ(spread.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 1, 2, 3, 4}}));
  EXPECT_EQ(spread.centroids, embeddings);
}

}  // namespace
}  // namespace quenvox
