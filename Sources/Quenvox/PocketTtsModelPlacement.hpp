#pragma once

// Where the PocketTTS flow language model runs: key/value caches passed as arrays on the GPU,
// the Neural Engine variants, or one stateful model. Kept beside the model-name tables that
// choose files by it; the synthesizer includes it from here.

#include <array>
#include <optional>
#include <string_view>

namespace quenvox {

enum class PocketTtsModelPlacement { gpu, ane, aneState };

constexpr std::string_view rawValue(PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::gpu: return "gpu";
    case PocketTtsModelPlacement::ane: return "ane";
    case PocketTtsModelPlacement::aneState: return "ane-state";
  }
  return "gpu";
}

constexpr std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view text) {
  if (text == "gpu") return PocketTtsModelPlacement::gpu;
  if (text == "ane") return PocketTtsModelPlacement::ane;
  if (text == "ane-state") return PocketTtsModelPlacement::aneState;
  return std::nullopt;
}

inline constexpr std::array<PocketTtsModelPlacement, 3> allPocketTtsModelPlacements{
    PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState};

}  // namespace quenvox
