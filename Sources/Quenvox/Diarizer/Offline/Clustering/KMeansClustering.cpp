/*
 * Runs seeded k-means on unit-length embeddings. The initial centroids are the first k rows of a
 * shuffled order. Assignment to the nearest centroid by squared distance then alternates with
 * recomputing the means, until an assignment repeats or the iteration limit is reached. A cluster
 * left empty is reseeded with a random embedding drawn from the same generator as the shuffle.
 */
#include "Quenvox/Diarizer/Offline/Clustering/KMeansClustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

namespace {

const AppLogger& kmeansLogger() {
  static const AppLogger logger("KMeansClustering");
  return logger;
}

using Rows = std::vector<std::vector<double>>;

// Squared distance, or the largest finite double for rows of different lengths.
double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::max();
  double sum = 0;
  for (std::size_t d = 0; d < a.size(); ++d) {
    const double difference = a[d] - b[d];
    sum += difference * difference;
  }
  return sum;
}

std::vector<std::int64_t> assignToCentroids(const Rows& embeddings, const Rows& centroids) {
  std::vector<std::int64_t> assignment(embeddings.size(), 0);
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    double best = std::numeric_limits<double>::max();
    for (std::size_t c = 0; c < centroids.size(); ++c) {
      const double distance = squaredDistance(embeddings[i], centroids[c]);
      // The comparison is strict and starts from the largest double, so a row whose length matches
      // no centroid keeps cluster 0.
      if (distance < best) {
        best = distance;
        assignment[i] = static_cast<std::int64_t>(c);
      }
    }
  }
  return assignment;
}

Rows updateCentroids(const Rows& embeddings, const std::vector<std::int64_t>& assignments, std::int64_t k,
                     std::size_t dimension, KMeansClustering::SeededRNG& rng) {
  Rows sums(static_cast<std::size_t>(k), std::vector<double>(dimension, 0.0));
  std::vector<std::int64_t> counts(static_cast<std::size_t>(k), 0);
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const auto c = static_cast<std::size_t>(assignments[i]);
    const auto& row = embeddings[i];
    // A row shorter than dimension adds only its own components, yet still counts toward the mean.
    for (std::size_t d = 0; d < dimension && d < row.size(); ++d) sums[c][d] += row[d];
    ++counts[c];
  }
  for (std::size_t c = 0; c < sums.size(); ++c) {
    if (counts[c] > 0) {
      for (auto& value : sums[c]) value /= static_cast<double>(counts[c]);
    } else if (!embeddings.empty()) {
      sums[c] = embeddings[static_cast<std::size_t>(rng.below(embeddings.size()))];
    }
  }
  return sums;
}

}  // namespace

// Multiply and shift: the high 64 bits of a 64-bit draw times bound lie in [0, bound). Draws whose
// low bits fall below 2^64 mod bound are redrawn to remove bias; for bound 3 that threshold is 1,
// so only a low part of 0 is rejected. A bound of 0 returns 0 without reaching the modulo.
std::uint64_t KMeansClustering::SeededRNG::below(std::uint64_t bound) {
  unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
  auto low = static_cast<std::uint64_t>(product);
  if (low < bound) {
    const std::uint64_t threshold = (0 - bound) % bound;
    while (low < threshold) {
      product = static_cast<unsigned __int128>(next()) * bound;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

Rows KMeansClustering::normalizeEmbeddings(const Rows& embeddings) {
  Rows scaled = embeddings;
  for (auto& row : scaled) {
    double sum = 0;
    for (const double value : row) sum += value * value;
    const double norm = std::sqrt(sum);
    // Rows of near-zero norm are left as they are rather than divided by almost nothing.
    if (norm > 1e-10) {
      for (auto& value : row) value /= norm;
    }
  }
  return scaled;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const Rows& embeddings, std::int64_t numClusters,
                                                                std::int64_t maxIterations,
                                                                std::optional<std::uint64_t> seed) {
  const auto n = static_cast<std::int64_t>(embeddings.size());
  if (n == 0) return {};
  const std::size_t dimension = embeddings.front().size();
  // With no dimensions or no clusters asked for, everything goes to cluster 0 and no centroids are
  // returned.
  if (dimension == 0 || std::min(n, numClusters) <= 0) return {std::vector<std::int64_t>(embeddings.size(), 0), {}};
  // With enough clusters for every embedding, each embedding is its own cluster and its unscaled
  // row is its centroid.
  if (numClusters >= n) {
    Result alone{std::vector<std::int64_t>(embeddings.size()), embeddings};
    std::iota(alone.clusters.begin(), alone.clusters.end(), 0);
    return alone;
  }
  SeededRNG rng(seed);
  const Rows scaled = normalizeEmbeddings(embeddings);
  std::vector<std::size_t> order(embeddings.size());
  std::iota(order.begin(), order.end(), 0);
  rng.shuffle(order);
  Rows centroids;
  centroids.reserve(static_cast<std::size_t>(numClusters));
  for (std::int64_t c = 0; c < numClusters; ++c) centroids.push_back(scaled[order[static_cast<std::size_t>(c)]]);

  // current starts as all zeros, so an initial assignment that puts everything in cluster 0
  // returns at once with the initial centroids.
  std::vector<std::int64_t> current(embeddings.size(), 0);
  // A maxIterations of 0 or less skips the loop and returns all zeros with the initial centroids.
  for (std::int64_t i = 0; i < maxIterations; ++i) {
    std::vector<std::int64_t> assignment = assignToCentroids(scaled, centroids);
    if (assignment == current) return {std::move(current), std::move(centroids)};
    centroids = updateCentroids(scaled, assignment, numClusters, dimension, rng);
    current = std::move(assignment);
    // i counts from 0, so the warning starts at iteration 82.
    if (i >= 81) kmeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(i + 1));
    if (i + 1 == maxIterations) break;
  }
  return {std::move(current), std::move(centroids)};
}

}  // namespace quenvox
