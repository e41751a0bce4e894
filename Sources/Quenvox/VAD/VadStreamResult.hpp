#pragma once

#include <optional>

#include "Quenvox/VAD/VadStreamEvent.hpp"
#include "Quenvox/VAD/VadStreamState.hpp"

namespace quenvox {

// The outcome of one streaming window: the state for the next call, at most one event, and
// the window's speech probability.
struct VadStreamResult {
  VadStreamState state{};
  std::optional<VadStreamEvent> event{};
  float probability = 0;

  bool operator==(const VadStreamResult&) const = default;
};

}  // namespace quenvox
