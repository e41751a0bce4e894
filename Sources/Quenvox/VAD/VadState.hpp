#pragma once

// The voice-activity model's recurrent state between windows. Callers carry it from one
// window to the next; the manager keeps none, so one manager serves any number of streams.

#include <vector>

#include "Quenvox/VAD/VadConstants.hpp"

namespace quenvox {

struct VadState {
  std::vector<float> hiddenState{};  // 128 values
  std::vector<float> cellState{};  // 128 values
  std::vector<float> context{};    // the last 64 samples of the previous window

  static constexpr std::int64_t contextLength = VadConstants::contextLength;

  // 128, 128 and 64 zeros.
  static VadState initial() {
    return {std::vector<float>(VadConstants::stateSize, 0.0f), std::vector<float>(VadConstants::stateSize, 0.0f),
            std::vector<float>(VadConstants::contextLength, 0.0f)};
  }

  bool operator==(const VadState&) const = default;
};

}  // namespace quenvox
