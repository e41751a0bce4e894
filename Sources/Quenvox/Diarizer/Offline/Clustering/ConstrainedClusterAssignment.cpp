/*
 * Solves a separate maximum-score assignment for each chunk, in ascending chunk order, over the
 * score rows of that chunk's embeddings, and writes each row's column back as its cluster.
 */
#include "Quenvox/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"

#include <algorithm>
#include <map>

#include "Quenvox/Diarizer/HungarianAssignment.hpp"

namespace quenvox::ConstrainedClusterAssignment {

std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                 const std::vector<std::int64_t>& chunkIndices) {
  std::vector<std::int64_t> result(std::max(scores.size(), chunkIndices.size()), unassigned);
  const std::size_t n = std::min(scores.size(), chunkIndices.size());
  std::map<std::int64_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < n; ++i) groups[chunkIndices[i]].push_back(i);
  for (const auto& [chunk, members] : groups) {
    std::vector<std::vector<double>> matrix;
    matrix.reserve(members.size());
    for (const auto i : members) matrix.push_back(scores[i]);
    const auto columns = HungarianAssignment::maxScoreAssignment(matrix);
    // A negative column, or a row the solver returned no column for, leaves the embedding
    // unassigned.
    for (std::size_t r = 0; r < members.size() && r < columns.size(); ++r) {
      result[members[r]] = columns[r] < 0 ? unassigned : columns[r];
    }
  }
  return result;
}

}  // namespace quenvox::ConstrainedClusterAssignment
