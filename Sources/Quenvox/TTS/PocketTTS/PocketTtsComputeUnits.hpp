#pragma once

// The caller's per-stage choice of compute units; an absent stage takes the family's default
// for the placement.

#include <optional>
#include <string>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/PocketTtsModelPlacement.hpp"

namespace quenvox::pockettts {

using platform::MLComputeUnits;

struct PocketTtsComputeUnits {
  std::optional<MLComputeUnits> conditioner{};
  std::optional<MLComputeUnits> flowLM{};
  std::optional<MLComputeUnits> flowDecoder{};
  std::optional<MLComputeUnits> mimiDecoder{};
  std::optional<MLComputeUnits> mimiEncoder{};

  struct Resolved {
    MLComputeUnits conditioner;
    MLComputeUnits flowLM;
    MLComputeUnits flowDecoder;
    MLComputeUnits mimiDecoder;
    bool operator==(const Resolved&) const = default;
  };

  static PocketTtsComputeUnits defaultUnits() { return {}; }
  static PocketTtsComputeUnits avoidNeuralEngine();
  static PocketTtsComputeUnits uniform(MLComputeUnits units);

  Resolved resolved(PocketTtsModelPlacement placement) const;

  bool operator==(const PocketTtsComputeUnits&) const = default;
};

// The label of log lines: "cpuOnly", ..., "unknown(<raw value>)".
std::string pocketTtsLabel(MLComputeUnits units);

}  // namespace quenvox::pockettts

template <>
struct std::hash<quenvox::pockettts::PocketTtsComputeUnits> {
  std::size_t operator()(const quenvox::pockettts::PocketTtsComputeUnits& units) const noexcept;
};
