#pragma once

// The output capacity of the Chatterbox Nano models: the window sizes of the flow and vocoder
// bundles, and with them the longest utterance one call can produce. Kept beside the
// model-name tables that choose files by it; the synthesizer includes it from here.

#include <array>
#include <optional>
#include <string_view>

namespace quenvox {

enum class ChatterboxNanoOutputCapacity { standard, extended };

constexpr std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) {
  return capacity == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

constexpr std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view text) {
  if (text == "standard") return ChatterboxNanoOutputCapacity::standard;
  if (text == "extended") return ChatterboxNanoOutputCapacity::extended;
  return std::nullopt;
}

inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> allChatterboxNanoOutputCapacities{
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};

}  // namespace quenvox
