#pragma once

// What a caller keeps between the windows of one live stream.

#include <cstdint>
#include <optional>

#include "Quenvox/VAD/VadState.hpp"

namespace quenvox {

struct VadStreamState {
  VadState modelState = VadState::initial();
  // Inside speech.
  bool triggered = false;
  // Where the current silence began while inside speech.
  std::optional<std::int64_t> tempEndSample{};
  // Samples consumed so far: the sum of the windows' own lengths.
  std::int64_t processedSamples = 0;

  static VadStreamState initial() { return {}; }

  bool operator==(const VadStreamState&) const = default;
};

}  // namespace quenvox
