/*
 * Picks the greedy next token by checking the logits shape against the decoded length and then
 * scanning the last position's row.
 */
#include "Quenvox/TTS/G2P/G2PGreedyStep.hpp"

#include <limits>

namespace quenvox::G2PGreedyStep {

std::optional<std::int32_t> nextToken(const platform::MLMultiArray& logits, std::int64_t n) {
  const auto& shape = logits.shape();
  if (shape.size() != 3 || shape[0] < 1 || shape[1] < n || n < 1) return std::nullopt;
  const std::int64_t vocabulary = shape[2];
  // Guards the narrowing to a 32-bit id at the end of the scan.
  if (vocabulary > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  const std::int64_t rowStart = (n - 1) * vocabulary;  // linear index of [0, n − 1, 0]
  float best = -std::numeric_limits<float>::infinity();
  // Stays 0 when V is 0 or every value is NaN, because NaN never compares larger than negative
  // infinity.
  std::int32_t bestId = 0;
  for (std::int64_t v = 0; v < vocabulary; ++v) {
    const float value = static_cast<float>(logits.value(rowStart + v));
    if (value > best) {
      best = value;
      bestId = static_cast<std::int32_t>(v);
    }
  }
  return bestId;
}

}  // namespace quenvox::G2PGreedyStep
