/*
 * Maps each output capacity to its name, its flow-token and mel-frame window sizes, its flow and
 * vocoder file names, and the speech-token budget left for one synthesis. Standard takes its sizes
 * from ChatterboxNanoConstants, while extended uses fixed sizes of 1000 tokens and 2000 frames.
 */
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"

#include <algorithm>

#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"

namespace quenvox {

using Capacity = ChatterboxNanoOutputCapacity;

// Linear scan over allCases; any other string, such as "Standard", gives nullopt.
std::optional<Capacity> ChatterboxNanoOutputCapacityInfo::fromRawValue(std::string_view raw) {
  for (const auto capacity : allCases) {
    if (rawValue(capacity) == raw) return capacity;
  }
  return std::nullopt;
}

std::string_view ChatterboxNanoOutputCapacityInfo::rawValue(Capacity capacity) {
  return capacity == Capacity::standard ? "standard" : "extended";
}

std::int64_t ChatterboxNanoOutputCapacityInfo::flowTokenBucket(Capacity capacity) {
  return capacity == Capacity::standard ? ChatterboxNanoConstants::flowTokenBucket : 1000;
}

std::int64_t ChatterboxNanoOutputCapacityInfo::melFrameBucket(Capacity capacity) {
  return capacity == Capacity::standard ? ChatterboxNanoConstants::melFrameBucket : 2000;
}

std::string_view ChatterboxNanoOutputCapacityInfo::flowModelFile(Capacity capacity) {
  return capacity == Capacity::standard ? "FlowMean-N500-fp16.mlmodelc" : "FlowMean-N1000-fp16.mlmodelc";
}

std::string_view ChatterboxNanoOutputCapacityInfo::vocoderModelFile(Capacity capacity) {
  return capacity == Capacity::standard ? "HiFT-T1000-fp16.mlmodelc" : "HiFT-T2000-fp16.mlmodelc";
}

std::int64_t ChatterboxNanoOutputCapacityInfo::vocoderNoiseLength(Capacity capacity) {
  // The vocoder's noise covers the whole mel window: for extended, 2000 × samplesPerMelFrame,
  // whatever the spoken length.
  return melFrameBucket(capacity) * ChatterboxNanoConstants::samplesPerMelFrame;
}

// Example: extended with 150 prompt tokens leaves 1000 − 150 − silenceTokenCount tokens. A prompt
// of 1000 tokens or more clamps to 0.
std::int64_t ChatterboxNanoOutputCapacityInfo::generationBudget(Capacity capacity, std::int64_t promptTokens) {
  return std::max<std::int64_t>(
      0, flowTokenBucket(capacity) - promptTokens - ChatterboxNanoConstants::silenceTokenCount);
}

}  // namespace quenvox
