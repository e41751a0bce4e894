#pragma once

// The offline Sortformer network's settings: fixed windows of 384 output frames (3072 mel
// frames of 80 ms / 8) with four speaker slots, the bundle precision, and how many output
// frames consecutive windows share.
//
//   OfflineSortformerConfig config{.overlapOutputFrames = 50};

#include "Quenvox/ModelNamesDiarization.hpp"

namespace quenvox {

struct OfflineSortformerConfig {
  using ModelPrecision = ModelNames::Sortformer::ModelPrecision;

  // Fixed by the network.
  static constexpr int windowOutputFrames = 384;
  static constexpr int subsamplingFactor = 8;  // mel frames per output frame
  static constexpr int numSpeakers = 4;
  static constexpr int melFeatures = 128;
  static constexpr int sampleRate = 16000;
  static constexpr int melWindow = 400;
  static constexpr int melStride = 160;

  ModelPrecision precision = ModelPrecision::fp16;
  int overlapOutputFrames = 100;  // output frames shared by consecutive windows

  static const OfflineSortformerConfig offlineV2_1;

  static constexpr float frameDurationSeconds() {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
  }
  static constexpr int windowMelFrames() { return windowOutputFrames * subsamplingFactor; }
};

inline constexpr OfflineSortformerConfig OfflineSortformerConfig::offlineV2_1{};

}  // namespace quenvox
