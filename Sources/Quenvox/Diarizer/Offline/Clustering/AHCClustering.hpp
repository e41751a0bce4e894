#pragma once

#include <cstdint>
#include <vector>

#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

// The first grouping of speaker embeddings: unit-length rows merged bottom-up by centroid
// linkage, the tree cut at a distance threshold, cluster ids 0, 1, ... by first appearance.
class AHCClustering {
 public:
  explicit AHCClustering(AppLogger logger = AppLogger("OfflineAHC")) : logger_(std::move(logger)) {}

  // One cluster id per embedding; never fails. Rows shorter or longer than the first are
  // treated as zero rows, since they cannot be compared with the others.
  std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;

  // A NaN threshold becomes 0, one outside [0, 2] the nearer bound, each with a warning.
  double clampDistanceThreshold(double threshold) const;
  // The largest subtrees of the linkage matrix whose top merge lies at or below the threshold.
  static std::vector<std::int64_t> assignmentsFromDendrogram(const std::vector<double>& linkage, std::int64_t count,
                                                             double distanceThreshold);
  // Labels renumbered 0, 1, ... in order of first appearance.
  static std::vector<std::int64_t> remapClusterIds(const std::vector<std::int64_t>& labels);

 private:
  AppLogger logger_;
};

}  // namespace quenvox
