/*
 * Gives each output capacity its window sizes, its vocoder noise length and its token budget. The
 * flow and vocoder file names come from ModelNames::ChatterboxNano, so they match the names
 * nanoFamily lists for download. Standard's sizes come from ChatterboxNanoConstants; extended uses
 * 1000 flow tokens and 2000 mel frames.
 */
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacityInfo.hpp"

#include <algorithm>

#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"

namespace quenvox {

using Capacity = ChatterboxNanoOutputCapacity;

std::int64_t ChatterboxNanoOutputCapacityInfo::flowTokenBucket(Capacity capacity) {
  return capacity == Capacity::standard ? ChatterboxNanoConstants::flowTokenBucket : 1000;
}

std::int64_t ChatterboxNanoOutputCapacityInfo::melFrameBucket(Capacity capacity) {
  return capacity == Capacity::standard ? ChatterboxNanoConstants::melFrameBucket : 2000;
}

std::string_view ChatterboxNanoOutputCapacityInfo::flowModelFile(Capacity capacity) {
  return capacity == Capacity::standard ? ModelNames::ChatterboxNano::flowFile : ModelNames::ChatterboxNano::flowFileExtended;
}

std::string_view ChatterboxNanoOutputCapacityInfo::vocoderModelFile(Capacity capacity) {
  return capacity == Capacity::standard ? ModelNames::ChatterboxNano::vocoderFile
                                        : ModelNames::ChatterboxNano::vocoderFileExtended;
}

std::int64_t ChatterboxNanoOutputCapacityInfo::vocoderNoiseLength(Capacity capacity) {
  // Frames times samplesPerMelFrame, taken from the capacity's window rather than from the mel
  // actually produced.
  return melFrameBucket(capacity) * ChatterboxNanoConstants::samplesPerMelFrame;
}

// The clamp keeps the budget at 0 for a prompt longer than the bucket, so synthesize then throws
// at the first kept speech token.
std::int64_t ChatterboxNanoOutputCapacityInfo::generationBudget(Capacity capacity, std::int64_t promptTokens) {
  return std::max<std::int64_t>(
      0, flowTokenBucket(capacity) - promptTokens - ChatterboxNanoConstants::silenceTokenCount);
}

}  // namespace quenvox
