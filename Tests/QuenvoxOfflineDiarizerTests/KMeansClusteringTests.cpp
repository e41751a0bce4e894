/*
 * Tests how SpeakerCountConstraints::resolve turns an optional exact count and optional bounds
 * into limits for n embeddings. Also tests KMeansClustering's SeededRNG: a linear congruential
 * generator with bounded draws and an in-place shuffle. The clustering is checked for degenerate
 * inputs, normalization, and results that repeat for the same seed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Support/CapturingLogSink.hpp"
#include "Quenvox/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "Quenvox/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"

namespace quenvox {
namespace {

// An exact count wins over bounds and is clamped to n. Crossed bounds pull min down to max and log
// it. A max of 0, or no embeddings at all, still resolves to 1.
TEST(SpeakerCountConstraints, ResolvesBoundsForTheEmbeddingsAtHand) {
  struct Case {
    std::string name;
    std::int64_t n;
    std::optional<std::int64_t> num, min, max;
    SpeakerCountConstraints expected;
  };
  const std::vector<Case> cases{
      {"nothing set", 10, {}, {}, {}, {std::nullopt, 1, 10}},
      {"exact", 10, 3, {}, {}, {3, 3, 3}},
      {"exact above n", 10, 20, {}, {}, {10, 10, 10}},
      {"exact wins over bounds", 10, 4, 2, 8, {4, 4, 4}},
      {"crossed bounds", 10, {}, 5, 3, {3, 3, 3}},
      {"max 0", 10, {}, {}, 0, {1, 1, 1}},
      {"no embeddings", 0, {}, {}, {}, {1, 1, 1}},
      {"min only", 10, {}, 2, {}, {std::nullopt, 2, 10}},
  };
  testsupport::ScopedLogCapture log;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SpeakerCountConstraints::resolve(row.n, row.num, row.min, row.max), row.expected);
  }
  EXPECT_TRUE(log->logged("minSpeakers (5) > maxSpeakers (3); clamping minSpeakers to 3"));
  EXPECT_TRUE(log->logged("Resolved constraints: numSpeakers=nil, min=1, max=10"));
}

// next() returns the new state, state * multiplier + increment. From seed 0 the first value is
// just the increment.
TEST(KMeansSeededRNG, FollowsTheLcgAndDrawsBoundedValuesByMultiplyHigh) {
  KMeansClustering::SeededRNG rng(0);
  EXPECT_EQ(rng.next(), 1442695040888963407ULL);
  EXPECT_EQ(rng.next(), 1442695040888963407ULL * 6364136223846793005ULL + 1442695040888963407ULL);

  // below(n) is the high word of next() x n unless the low word falls under (2^64 - n) % n.
  KMeansClustering::SeededRNG drawn(42), raw(42);
  // The bound of 2^63 + 5 makes the rejection threshold large, so redrawing is likely to happen
  // there. A bound of 1 must always give 0.
  for (std::uint64_t bound : {1ULL, 2ULL, 3ULL, 7ULL, 1000ULL, (1ULL << 63) + 5}) {
    const std::uint64_t value = drawn.below(bound);
    unsigned __int128 product = static_cast<unsigned __int128>(raw.next()) * bound;
    // 0 - bound wraps to 2^64 - bound in unsigned arithmetic. Low words below that remainder are
    // rejected so that every result is equally likely.
    const std::uint64_t threshold = (0 - bound) % bound;
    while (static_cast<std::uint64_t>(product) < threshold) product = static_cast<unsigned __int128>(raw.next()) * bound;
    EXPECT_EQ(value, static_cast<std::uint64_t>(product >> 64)) << bound;
    EXPECT_LT(value, bound);
  }

  std::vector<int> values{0, 1, 2, 3, 4, 5, 6, 7};
  KMeansClustering::SeededRNG shuffler(3), mirror(3);
  shuffler.shuffle(values);
  std::vector<int> expected{0, 1, 2, 3, 4, 5, 6, 7};
  // The reference is a forward Fisher-Yates pass: slot i swaps with i + below(size - i), using a
  // generator with the same seed.
  for (std::size_t i = 0; i + 1 < expected.size(); ++i) std::swap(expected[i], expected[i + mirror.below(expected.size() - i)]);
  EXPECT_EQ(values, expected);
  EXPECT_EQ(std::set<int>(values.begin(), values.end()).size(), 8u);
}

// An empty input gives an empty Result. With k equal to the row count, each row is its own cluster
// and its own centroid, unnormalized. A k of 0 puts every row in cluster 0, as do rows with no
// dimensions.
TEST(KMeansClustering, DegenerateInputsAndOneClusterPerEmbedding) {
  EXPECT_EQ(KMeansClustering::clusterWithCentroids({}, 2, 10), KMeansClustering::Result{});
  const std::vector<std::vector<double>> rows{{3, 0}, {0, 2}, {1, 1}};
  const auto alone = KMeansClustering::clusterWithCentroids(rows, 3, 10);
  EXPECT_EQ(alone.clusters, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(alone.centroids, rows);  // unscaled
  EXPECT_EQ(KMeansClustering::clusterWithCentroids(rows, 0, 10).clusters, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(KMeansClustering::clusterWithCentroids({{}, {}}, 1, 10).clusters, (std::vector<std::int64_t>{0, 0}));
  // (3,4) scales to (0.6,0.8). The row whose norm is 1e-11 comes back unchanged.
  EXPECT_EQ(KMeansClustering::normalizeEmbeddings({{3, 4}, {1e-11, 0}}),
            (std::vector<std::vector<double>>{{0.6, 0.8}, {1e-11, 0}}));
}

// Even rows point along x and odd rows along y, with a small drift. So a correct 2-cluster split
// alternates, whatever label each side gets.
TEST(KMeansClustering, SeparatesDirectionsReproduciblyPerSeed) {
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 6; ++i) {
    rows.push_back({1.0, 0.05 * i, 0});
    rows.push_back({0, 1.0, 0.05 * i});
  }
  const auto first = KMeansClustering::clusterWithCentroids(rows, 2, 100, 5);
  EXPECT_EQ(first, KMeansClustering::clusterWithCentroids(rows, 2, 100, 5));
  // Leaving out the seed gives the same result as seed 0.
  EXPECT_EQ(KMeansClustering::clusterWithCentroids(rows, 2, 100), KMeansClustering::clusterWithCentroids(rows, 2, 100, 0));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(first.clusters[i], first.clusters[i % 2]) << i;
  EXPECT_NE(first.clusters[0], first.clusters[1]);
  ASSERT_EQ(first.centroids.size(), 2u);

  // No iterations: all zeros and the shuffled starting centroids.
  const auto none = KMeansClustering::clusterWithCentroids(rows, 2, 0, 5);
  EXPECT_EQ(none.clusters, std::vector<std::int64_t>(rows.size(), 0));
  EXPECT_EQ(none.centroids.size(), 2u);
}

}  // namespace
}  // namespace quenvox
