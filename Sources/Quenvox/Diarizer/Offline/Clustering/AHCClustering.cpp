/*
 * Groups embeddings bottom-up. cluster scales rows to unit length and has fastcluster build a
 * centroid-linkage tree as a matrix of four values per merge. assignmentsFromDendrogram cuts that
 * tree at the clamped threshold, and remapClusterIds renumbers the labels. If the fastcluster call
 * fails, each embedding gets its own cluster instead, so every row still receives a label.
 */
#include "Quenvox/Diarizer/Offline/Clustering/AHCClustering.hpp"

#include <cmath>
#include <map>
#include <numeric>
#include <string>

#include "FastClusterWrapper/FastClusterWrapper.h"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

namespace {

// n x D unit-length rows; an all-zero row, or one of another length, stays zero.
std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& rows, std::size_t dimension) {
  std::vector<double> flat(rows.size() * dimension, 0.0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (row.size() != dimension) continue;
    double sum = 0;
    for (const double value : row) sum += value * value;
    const double scale = sum > 0 ? 1.0 / std::sqrt(sum) : 1.0;
    for (std::size_t d = 0; d < dimension; ++d) flat[i * dimension + d] = row[d] * scale;
  }
  return flat;
}

}  // namespace

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 double threshold) const {
  const auto n = static_cast<std::int64_t>(embeddingFeatures.size());
  if (n == 0) return {};
  const std::size_t dimension = embeddingFeatures.front().size();
  // Rows with no components cannot be compared, so every embedding shares cluster 0.
  if (dimension == 0) return std::vector<std::int64_t>(static_cast<std::size_t>(n), 0);
  if (n == 1) return {0};

  const std::vector<double> flat = normalizeFeatures(embeddingFeatures, dimension);
  // n - 1 merges, each holding a left id, a right id, a height and a fourth value that is never
  // read.
  std::vector<double> linkage(static_cast<std::size_t>(4 * (n - 1)), 0.0);
  const std::uint32_t status = fastcluster_compute_centroid_linkage(
      flat.data(), static_cast<std::uint64_t>(n), dimension, linkage.data(), linkage.size());
  if (status != 0) {
    logger_.error("fastcluster failed with status " + std::to_string(status));
    std::vector<std::int64_t> alone(static_cast<std::size_t>(n));
    std::iota(alone.begin(), alone.end(), 0);
    return alone;
  }
  return remapClusterIds(assignmentsFromDendrogram(linkage, n, clampDistanceThreshold(threshold)));
}

double AHCClustering::clampDistanceThreshold(double threshold) const {
  if (std::isnan(threshold)) {
    logger_.warning("Clustering threshold is NaN; disabling AHC merging");
    return 0;
  }
  if (threshold < 0 || threshold > 2) {
    logger_.warning("Clustering threshold " + decimalText(threshold) + " outside [0, 2]; clamping");
    return threshold < 0 ? 0.0 : 2.0;
  }
  return threshold;
}

// Leaves are ids 0 to count - 1 and merge row i is node count + i, so the last merge, 2 count - 2,
// is the root. The walk descends from the root and labels a whole subtree at the first merge at or
// below the threshold. With 3 points, rows (0, 1, 0.3) and (3, 2, 0.9) and threshold 0.5, the root
// is too high; leaf 2 pops first and gets 0, then node 3 labels points 0 and 1 with 1, giving
// labels 1, 1, 0.
std::vector<std::int64_t> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& linkage,
                                                                   std::int64_t count, double distanceThreshold) {
  if (count <= 0) return {};
  if (count == 1) return {0};
  const std::int64_t merges = count - 1;
  std::vector<std::int64_t> left(static_cast<std::size_t>(merges)), right(static_cast<std::size_t>(merges));
  std::vector<double> height(static_cast<std::size_t>(merges));
  for (std::int64_t i = 0; i < merges; ++i) {
    left[i] = static_cast<std::int64_t>(linkage[4 * i]);
    right[i] = static_cast<std::int64_t>(linkage[4 * i + 1]);
    height[i] = linkage[4 * i + 2];
  }
  std::vector<std::int64_t> labels(static_cast<std::size_t>(count), -1);
  std::int64_t nextLabel = 0;
  // Labels every point below `node` with `label`, iteratively (trees can be n deep).
  const auto labelSubtree = [&](std::int64_t node, std::int64_t label) {
    std::vector<std::int64_t> stack{node};
    while (!stack.empty()) {
      const std::int64_t id = stack.back();
      stack.pop_back();
      if (id < 0) continue;
      if (id < count) {
        labels[id] = label;
      } else if (id - count < merges) {
        stack.push_back(left[id - count]);
        stack.push_back(right[id - count]);
      }
    }
  };
  std::vector<std::int64_t> stack{2 * count - 2};
  while (!stack.empty()) {
    const std::int64_t node = stack.back();
    stack.pop_back();
    // Negative or out-of-range ids in a malformed matrix are skipped, not followed.
    if (node < 0) continue;
    if (node < count) {
      if (labels[node] == -1) labels[node] = nextLabel++;
      continue;
    }
    const std::int64_t row = node - count;
    if (row >= merges) continue;
    if (height[row] <= distanceThreshold) {
      labelSubtree(node, nextLabel++);
    } else {
      stack.push_back(left[row]);
      stack.push_back(right[row]);
    }
  }
  // Points that no walk reached, possible only with a malformed matrix, still get a label of their
  // own.
  for (auto& label : labels) {
    if (label == -1) label = nextLabel++;
  }
  return labels;
}

std::vector<std::int64_t> AHCClustering::remapClusterIds(const std::vector<std::int64_t>& labels) {
  std::map<std::int64_t, std::int64_t> numbers;
  std::vector<std::int64_t> result;
  result.reserve(labels.size());
  for (const auto label : labels) {
    // The map size is read before the insertion, so labels 5, 5, 2, 7, 2 become 0, 0, 1, 2, 1; a
    // repeated label keeps its first number.
    const auto [entry, inserted] = numbers.try_emplace(label, static_cast<std::int64_t>(numbers.size()));
    result.push_back(entry->second);
  }
  return result;
}

}  // namespace quenvox
