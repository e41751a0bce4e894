#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quenvox {

// The result of one joint step.
struct TdtJointDecision {
  std::int64_t label = 0;        // the chosen token ("token_id")
  float probability = 0;         // its probability ("token_prob"), unclamped
  std::int64_t durationBin = 0;  // the chosen duration class ("duration")
  // The top-K candidates and their logits, when asked for and given; equal lengths.
  std::optional<std::vector<int>> topKIds{};
  std::optional<std::vector<float>> topKLogits{};
};

}  // namespace quenvox
