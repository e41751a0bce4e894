#pragma once

#include "Quenvox/VAD/VadState.hpp"

namespace quenvox {

// What the model said about one 4096-sample window.
struct VadResult {
  float probability = 0;
  // probability >= the manager's default threshold.
  bool isVoiceActive = false;
  // Wall-clock seconds spent on the window.
  double processingTime = 0;
  // The state to pass with the next window.
  VadState outputState{};

  bool operator==(const VadResult&) const = default;
};

}  // namespace quenvox
