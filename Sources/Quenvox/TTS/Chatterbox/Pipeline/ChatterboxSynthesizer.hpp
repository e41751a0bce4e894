#pragma once

// The multilingual Chatterbox synthesizer.

#include <cstdint>
#include <span>
#include <vector>

#include "Quenvox/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

namespace quenvox {

class ChatterboxSynthesizer {
 public:
  // Picks one token from a logits row: repetition penalty, temperature (0 read as 0.000001),
  // softmax, min-p, top-p (equal probabilities kept in index order), then one draw of rng.
  // The row is left holding the final probabilities. Throws ChatterboxError processingFailed
  // for a generated id outside the row.
  static int sample(std::span<float> logits, std::span<const std::int32_t> generated, float temperature,
                    float repetitionPenalty, float minP, float topP, SplitMix64& rng);
};

}  // namespace quenvox
