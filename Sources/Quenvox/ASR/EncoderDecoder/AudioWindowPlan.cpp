/*
 * Splits a sample count into windows of `length` samples stepped by `hop`, the last one clamped to
 * the end.
 */
#include "Quenvox/ASR/EncoderDecoder/AudioWindowPlan.hpp"

#include <algorithm>

namespace quenvox {

std::vector<AudioWindow> audioWindows(std::int64_t sampleCount, std::int64_t length, std::int64_t hop) {
  const std::int64_t total = std::max<std::int64_t>(sampleCount, 0);
  std::vector<AudioWindow> windows;
  for (std::int64_t start = 0;; start += hop) {
    windows.push_back({start, std::min(total, start + length)});
    // Tested after the push, so at least one window is produced.
    if (start + length >= total) break;
  }
  return windows;
}

}  // namespace quenvox
