#pragma once

// The overlapping windows of long audio: window k covers [k x hop, min(N, k x hop + length)),
// and windows follow until one reaches the end of the audio.

#include <cstdint>
#include <vector>

namespace quenvox {

struct AudioWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const AudioWindow&) const = default;
};

// One window [0, N) when N <= length (also for N = 0); otherwise 1 + ceil((N - length) / hop)
// windows. `length` and `hop` must be positive with hop <= length.
std::vector<AudioWindow> audioWindows(std::int64_t sampleCount, std::int64_t length, std::int64_t hop);

}  // namespace quenvox
