#pragma once

// Plans the overlapping encoder windows of the streaming unified engine over the samples
// received so far. The first window ends once it holds its chunk and look-ahead; every later
// one ends a chunk further on and spans at most `windowSamples`, starting on a frame boundary.
// The final window (the flush) ends at the last sample and decodes the held-back look-ahead.

#include <cstdint>
#include <optional>

#include "Quenvox/ASR/Parakeet/Unified/UnifiedConfig.hpp"

namespace quenvox {

struct UnifiedStreamingWindower {
  struct WindowPlan {
    std::int64_t startSample = 0;  // absolute, a multiple of frameSamples
    std::int64_t endSample = 0;    // absolute, one past the window's last real sample
    std::int64_t startFrame = 0;   // startSample / frameSamples
    // Trailing frames that are look-ahead only and must not be decoded yet (0 for the flush).
    std::int64_t lookaheadFrames = 0;
    bool operator==(const WindowPlan&) const = default;
  };

  UnifiedConfig config{};
  // Absolute sample at which the last planned window ended; 0 before the first.
  std::int64_t consumedSamples = 0;
  // Absolute encoder frame up to which tokens have been decoded; kept by the engine.
  std::int64_t decodedFrames = 0;
  bool finalFlushEmitted = false;

  // The next window given the absolute number of samples received and whether the input has
  // ended; nothing when no window is due (or the flush was planned already).
  std::optional<WindowPlan> nextWindow(std::int64_t totalSamples, bool isFinal);
};

}  // namespace quenvox
