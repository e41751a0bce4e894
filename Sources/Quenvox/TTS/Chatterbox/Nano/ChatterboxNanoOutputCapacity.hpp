#pragma once

// How long one Nano synthesis may speak: the capacity picks the window sizes of the flow and
// vocoder models, and with them the number of speech tokens one call may generate.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quenvox {

enum class ChatterboxNanoOutputCapacity { standard, extended };

struct ChatterboxNanoOutputCapacityInfo {
  static constexpr std::array<ChatterboxNanoOutputCapacity, 2> allCases{ChatterboxNanoOutputCapacity::standard,
                                                                        ChatterboxNanoOutputCapacity::extended};
  // Exact and case-sensitive.
  static std::optional<ChatterboxNanoOutputCapacity> fromRawValue(std::string_view raw);
  static std::string_view rawValue(ChatterboxNanoOutputCapacity capacity);
  static std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity capacity);
  static std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity capacity);
  static std::string_view flowModelFile(ChatterboxNanoOutputCapacity capacity);
  static std::string_view vocoderModelFile(ChatterboxNanoOutputCapacity capacity);
  static std::int64_t vocoderNoiseLength(ChatterboxNanoOutputCapacity capacity);
  // The speech tokens left after the voice's prompt tokens and the silence tail; never negative.
  static std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens);

  static constexpr std::string_view prefillModelFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
  static constexpr std::string_view decodeModelFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
};

}  // namespace quenvox
