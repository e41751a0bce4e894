#pragma once

// Top-k sampling over one step's scores with the family's seeded generator. The k slots are
// kept unsorted and walked in slot order, so equal seeds draw equal tokens.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Quenvox/TTS/SplitMix64.hpp"

namespace quenvox {

class NeuTtsTopKSampler {
 public:
  // k is clamped to 1...(number of scores) at each draw. The slot arrays are kept between
  // draws, so a decode loop allocates them once.
  explicit NeuTtsTopKSampler(int k) : k_(k) {}

  // The drawn token; the generator advances at most once. Throws
  // NeuTtsSynthesisError::noUsableScores when no score could enter a slot (all NaN, -infinity
  // or excluded), rather than returning an id that is no token.
  std::int32_t sample(std::span<const float> logits, float temperature, std::optional<std::int32_t> excluding,
                      SplitMix64& rng);

 private:
  int k_;
  std::vector<std::int32_t> ids_;
  std::vector<float> values_;
  std::vector<float> weights_;
};

}  // namespace quenvox
