#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quenvox {

// The result of VBx refinement, possibly re-clustered to speaker-count bounds.
struct VBxOutput {
  static constexpr double activeClusterEpsilon = 1e-7;

  std::vector<std::vector<double>> gamma;  // [training embedding][cluster] responsibilities
  std::vector<double> pi;                  // cluster weights
  std::vector<std::vector<std::int64_t>> hardClusters;  // VBx: one row with every label
  std::vector<std::vector<double>> centroids;           // empty unless re-clustered
  std::int64_t numClusters = 0;
  std::vector<double> elbos;  // evidence lower bound after each iteration
  bool wasAdjusted = false;
  std::optional<std::int64_t> originalClusterCount;

  // Weights above activeClusterEpsilon; numClusters when there are no weights.
  std::int64_t activeClusterCount() const;
  // Distinct argmax columns over the non-empty rows of gamma (first index on ties);
  // activeClusterCount() when there are none.
  std::int64_t assignedClusterCount() const;

  bool operator==(const VBxOutput&) const = default;
};

}  // namespace quenvox
