#pragma once

// Settings of the frame-level voice-activity detector, fixed when a VadManager is made.

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"

namespace quenvox {

struct VadConfig {
  // A window whose speech probability is at or above this is voice; also the start threshold
  // of segmentation and streaming when no negative threshold is configured.
  float defaultThreshold = 0.85f;
  // Carried along; no behaviour depends on it.
  bool debugMode = false;
  // The compute units the model bundle is loaded with.
  platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;

  // 0.85, no debugging, CPU and Neural Engine.
  static const VadConfig defaultConfig;

  bool operator==(const VadConfig&) const = default;
};

inline constexpr VadConfig VadConfig::defaultConfig{};

}  // namespace quenvox
