/*
 * Tests two layers: the fastcluster centroid-linkage kernel, called through its C wrapper, and
 * AHCClustering, which cuts the kernel's dendrogram at a distance threshold. The kernel writes
 * four doubles per merge: the two child ids, the merge height and the merged size. Leaves are ids
 * 0 to n-1 and the j-th merge creates id n+j, so a merge row can name an earlier merge. The kernel
 * is checked against fixed trees, its status codes and a brute-force rebuild. AHCClustering is
 * checked for label numbering, threshold repair, kernel failure and how it cuts trees with
 * inversions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Support/CapturingLogSink.hpp"
#include "FastClusterWrapper/FastClusterWrapper.h"
#include "Quenvox/Diarizer/Offline/Clustering/AHCClustering.hpp"

namespace quenvox {
namespace {

// One kernel input: `points` holds n rows of dim values back to back, and `linkage` holds the
// 4*(n-1) values expected in Z.
struct KernelCase {
  std::string name;
  std::vector<double> points;
  std::uint64_t n;
  std::uint64_t dim;
  std::vector<double> linkage;  // expected rows
};

// In "two pairs", (0,0)+(0,1) merge at 1 into id 4 with centroid (0,0.5), and (5,0)+(5,1.2) merge
// at 1.2 into id 5 with centroid (5,0.6). The root joins ids 4 and 5 at hypot(5, 0.1), with size
// 4.
TEST(CentroidLinkageKernel, WritesMergeRowsInMergeOrder) {
  const std::vector<KernelCase> cases{
      {"three on a line", {0, 1, 3}, 3, 1, {0, 1, 1, 2, 2, 3, 2.5, 3}},
      {"two pairs", {0, 0, 0, 1, 5, 0, 5, 1.2}, 4, 2, {0, 1, 1, 2, 2, 3, 1.2, 2, 4, 5, std::hypot(5.0, 0.1), 4}},
      {"two points", {0, 0, 3, 4}, 2, 2, {0, 1, 5, 2}},
      // Centroid linkage inverts: the last merge is closer than the one before it.
      {"inversion", {0, 0, 2, 0, 1, 1.8}, 3, 2, {0, 1, 2, 2, 2, 3, 1.8, 3}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Z starts at -1, so a row the kernel skips or leaves half written fails the element-wise
    // check.
    std::vector<double> Z(4 * (row.n - 1), -1);
    ASSERT_EQ(fastcluster_compute_centroid_linkage(row.points.data(), row.n, row.dim, Z.data(), Z.size()), 0u);
    ASSERT_EQ(Z.size(), row.linkage.size());
    for (std::size_t i = 0; i < Z.size(); ++i) EXPECT_NEAR(Z[i], row.linkage[i], 1e-12) << i;
  }
}

// The status codes are 1 for a null buffer or zero dimension, 2 for a count or dimension of 2^31,
// 3 for a Z shorter than 4*(n-1), and 5 for a NaN coordinate. With n of 0 or 1 there is nothing to
// merge, so a Z of size 0 succeeds.
TEST(CentroidLinkageKernel, ReportsItsStatusCodesInOrder) {
  const std::vector<double> points{0, 1, 3};
  std::vector<double> Z(8, -1);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(nullptr, 3, 1, Z.data(), 8), 1u);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), 3, 1, nullptr, 8), 1u);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), 0, 1, Z.data(), 0), 0u);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), 3, 0, Z.data(), 8), 1u);
  // The point count is far larger than the three-value buffer. The call returns 2 without touching
  // Z, as the check after these calls shows.
  EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), 1ULL << 31, 1, Z.data(), 8), 2u);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), 3, 1ULL << 31, Z.data(), 8), 2u);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), 3, 1, Z.data(), 7), 3u);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), 1, 1, Z.data(), 0), 0u);
  EXPECT_EQ(Z, std::vector<double>(8, -1));  // nothing written so far
  const std::vector<double> withNaN{0, std::numeric_limits<double>::quiet_NaN(), 3};
  EXPECT_EQ(fastcluster_compute_centroid_linkage(withNaN.data(), 3, 1, Z.data(), 8), 5u);
}

// With 40 points in 3 dimensions, exact ties are not expected, so the kernel's rows can be
// compared one for one with a plain search for the closest pair.
TEST(CentroidLinkageKernel, MatchesABruteForceCentroidLinkageOnRandomPoints) {
  // A naive O(n^3) centroid linkage over all active pairs, merging the globally closest pair
  // (lowest ids on ties) - the same tree for points in general position.
  std::uint64_t state = 7;
  // A 64-bit linear congruential step with a fixed seed. Its top 53 bits divided by 2^53 give a
  // repeatable double in [0, 1).
  const auto random = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
  };
  const std::uint64_t n = 40, dim = 3;
  std::vector<double> points(n * dim);
  for (auto& value : points) value = random();
  std::vector<double> Z(4 * (n - 1));
  ASSERT_EQ(fastcluster_compute_centroid_linkage(points.data(), n, dim, Z.data(), Z.size()), 0u);

  // These three arrays are indexed by cluster id. Slots 0 to n-1 are the points, and each merge
  // appends one slot, so slot n+j matches the kernel's numbering.
  std::vector<std::vector<double>> centroid;
  std::vector<double> size;
  std::vector<bool> active;
  for (std::uint64_t i = 0; i < n; ++i) {
    centroid.emplace_back(points.begin() + static_cast<long>(i * dim), points.begin() + static_cast<long>((i + 1) * dim));
    size.push_back(1);
    active.push_back(true);
  }
  for (std::uint64_t j = 0; j + 1 < n; ++j) {
    double best = std::numeric_limits<double>::infinity();
    std::size_t a = 0, b = 0;
    for (std::size_t p = 0; p < centroid.size(); ++p) {
      for (std::size_t q = p + 1; q < centroid.size(); ++q) {
        // Squared distances are compared, and the square root is taken only for the height. The
        // strict < keeps the first pair found, which is the lowest p and then the lowest q.
        if (!active[p] || !active[q]) continue;
        double sum = 0;
        for (std::size_t d = 0; d < dim; ++d) sum += (centroid[p][d] - centroid[q][d]) * (centroid[p][d] - centroid[q][d]);
        if (sum < best) {
          best = sum;
          a = p;
          b = q;
        }
      }
    }
    EXPECT_EQ(Z[4 * j], static_cast<double>(a)) << j;
    EXPECT_EQ(Z[4 * j + 1], static_cast<double>(b)) << j;
    EXPECT_NEAR(Z[4 * j + 2], std::sqrt(best), 1e-12) << j;
    std::vector<double> merged(dim);
    // The merged centroid is the size-weighted mean of the two children. Centroid linkage uses it
    // for every later distance.
    for (std::size_t d = 0; d < dim; ++d) merged[d] = (centroid[a][d] * size[a] + centroid[b][d] * size[b]) / (size[a] + size[b]);
    active[a] = active[b] = false;
    centroid.push_back(merged);
    size.push_back(size[a] + size[b]);
    active.push_back(true);
    EXPECT_EQ(Z[4 * j + 3], size.back()) << j;
  }
}

// Each test gets a fresh clustering object and a log capture, so the logged() checks see only that
// test's messages.
class AHCClusteringTest : public ::testing::Test {
 protected:
  testsupport::ScopedLogCapture log_;
  AHCClustering clustering_;
};

// Labels count up in order of first appearance. In "odd one first", row 0 gets 0 and the later
// pair gets 1. Only direction matters here: (1,0) and (5,0) coincide and merge even at threshold
// 0.
TEST_F(AHCClusteringTest, CutsTheTreeAndNumbersClustersByFirstAppearance) {
  struct Case {
    std::string name;
    std::vector<std::vector<double>> rows;
    double threshold;
    std::vector<std::int64_t> labels;
  };
  const std::vector<Case> cases{
      {"pair then odd one", {{1, 0}, {2, 0}, {0, 1}}, 0.6, {0, 0, 1}},
      {"odd one first", {{0, 1}, {1, 0}, {3, 0}}, 0.6, {0, 1, 1}},
      {"threshold 0 merges coinciding directions only", {{1, 0}, {5, 0}, {1, 0.01}}, 0.0, {0, 0, 1}},
      {"threshold 2 merges everything", {{1, 0}, {-1, 0}, {0, 1}}, 2.0, {0, 0, 0}},
      {"single", {{3, 4}}, 0.6, {0}},
      {"no dimension", {{}, {}}, 0.6, {0, 0}},
      {"none", {}, 0.6, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(clustering_.cluster(row.rows, row.threshold), row.labels);
  }
}

// A NaN threshold gives the same labels as 0. A threshold of 5.0 is clamped to 2, which merges all
// four rows, including the opposite (-1,0).
TEST_F(AHCClusteringTest, RepairsThresholdsOutsideTheRangeWithAWarning) {
  const std::vector<std::vector<double>> rows{{1, 0}, {5, 0}, {1, 0.01}, {-1, 0}};
  EXPECT_EQ(clustering_.cluster(rows, std::numeric_limits<double>::quiet_NaN()), clustering_.cluster(rows, 0.0));
  EXPECT_EQ(clustering_.cluster(rows, 5.0), (std::vector<std::int64_t>{0, 0, 0, 0}));
  EXPECT_TRUE(log_->logged("Clustering threshold is NaN; disabling AHC merging"));
  EXPECT_TRUE(log_->logged("Clustering threshold 5.0 outside [0, 2]; clamping"));
}

// The NaN row makes the kernel return status 5. Then every row keeps a label of its own, even the
// identical rows 0 and 2.
TEST_F(AHCClusteringTest, AKernelFailureLeavesEveryEmbeddingAlone) {
  const std::vector<std::vector<double>> rows{{1, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {1, 0}};
  EXPECT_EQ(clustering_.cluster(rows, 0.6), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_TRUE(log_->logged("fastcluster failed with status 5"));
}

// assignmentsFromDendrogram takes the linkage, the point count and the threshold.
TEST_F(AHCClusteringTest, AnAcceptedSubtreeStaysWholeDespiteAnInnerInversion) {
  // Node heights: rows (0,1,1.0), (2,3,0.5) - the root lies below the threshold although its
  // first merge lies above it.
  const std::vector<double> linkage{0, 1, 1.0, 2, 2, 3, 0.5, 3};
  // The root, id 4 at height 0.5, is at or below 0.6, so its whole subtree becomes one cluster.
  // The height of 1.0 inside it is not looked at again.
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(linkage, 3, 0.6), (std::vector<std::int64_t>{0, 0, 0}));
  // Here id 3 is points 1 and 2 at 0.2, and the root joins point 0 with id 3 at 0.9, above 0.6, so
  // the root splits.
  const std::vector<double> split{1, 2, 0.2, 2, 0, 3, 0.9, 3};
  // Root split: the right child (point 2) is taken first.
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(split, 3, 0.6), (std::vector<std::int64_t>{1, 0, 0}));
  // remapClusterIds renumbers by first appearance, so {1,0,0} becomes {0,1,1}.
  EXPECT_EQ(AHCClustering::remapClusterIds({1, 0, 0}), (std::vector<std::int64_t>{0, 1, 1}));
}

}  // namespace
}  // namespace quenvox
