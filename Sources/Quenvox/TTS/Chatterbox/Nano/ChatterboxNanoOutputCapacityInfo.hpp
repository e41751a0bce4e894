#pragma once

// What a Nano output capacity means: the window sizes of its flow and vocoder models, their
// files, and the number of speech tokens one synthesis may generate. The capacity itself
// lives beside the model-name tables that choose files by it.

#include <cstdint>
#include <string_view>

#include "Quenvox/ChatterboxNanoOutputCapacity.hpp"

namespace quenvox {

struct ChatterboxNanoOutputCapacityInfo {
  static std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity capacity);
  static std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity capacity);
  static std::string_view flowModelFile(ChatterboxNanoOutputCapacity capacity);
  static std::string_view vocoderModelFile(ChatterboxNanoOutputCapacity capacity);
  static std::int64_t vocoderNoiseLength(ChatterboxNanoOutputCapacity capacity);
  // The speech tokens left after the voice's prompt tokens and the silence tail; never negative.
  static std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens);
};

}  // namespace quenvox
