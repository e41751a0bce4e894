#pragma once

#include <cstdint>
#include <vector>

namespace quenvox::ConstrainedClusterAssignment {

// The mark of an embedding without a cluster.
inline constexpr std::int64_t unassigned = -2;

// One cluster per embedding such that no two embeddings of one chunk share a cluster, by a
// maximum-score assignment per chunk; `unassigned` where a chunk has more speakers than there
// are clusters. Lists of different lengths are cut to the shorter one (the rest unassigned).
std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                 const std::vector<std::int64_t>& chunkIndices);

}  // namespace quenvox::ConstrainedClusterAssignment
