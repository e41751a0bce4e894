/*
 * Counts the VBx clusters in use, either by cluster weights above the epsilon or by the distinct
 * clusters that win each training embedding's responsibility row.
 */
#include "Quenvox/Diarizer/Offline/Core/VBxOutput.hpp"

#include <set>

namespace quenvox {

std::int64_t VBxOutput::activeClusterCount() const {
  if (pi.empty()) return numClusters;
  std::int64_t count = 0;
  for (const double weight : pi) {
    if (weight > activeClusterEpsilon) ++count;
  }
  return count;
}

std::int64_t VBxOutput::assignedClusterCount() const {
  if (gamma.empty()) return activeClusterCount();
  std::set<std::size_t> assigned;
  for (const auto& row : gamma) {
    if (row.empty()) continue;
    std::size_t best = 0;
    for (std::size_t j = 1; j < row.size(); ++j) {
      // Strict comparison keeps the lowest index on ties, so a row [0.4, 0.4, 0.2] counts cluster
      // 0.
      if (row[j] > row[best]) best = j;
    }
    assigned.insert(best);
  }
  return assigned.empty() ? activeClusterCount() : static_cast<std::int64_t>(assigned.size());
}

}  // namespace quenvox
