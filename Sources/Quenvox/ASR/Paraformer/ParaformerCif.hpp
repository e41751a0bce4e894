#pragma once

// Continuous integrate-and-fire: encoder rows weighted by their CIF weights are summed into one
// acoustic embedding per token; a token fires where the integrated weight reaches 1.

#include <cstdint>
#include <vector>

namespace quenvox::ParaformerCif {

struct Fired {
  std::vector<std::vector<float>> embeds;
  std::vector<std::int64_t> fireFrames;  // the row at which each token fired; T for the tail
};

// Needs at least as many weights as rows and every row as wide as the first (the caller's
// duty). At most one token fires per row; 0.45 added after the last row may fire a last one.
Fired integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows, const std::vector<float>& alphas);

}  // namespace quenvox::ParaformerCif
