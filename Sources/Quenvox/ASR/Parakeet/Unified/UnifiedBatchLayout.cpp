/*
 * Places the offline engine's windows: sizes are rounded down to whole encoder frames, and starts
 * step by the window minus the overlap.
 */
#include "Quenvox/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"

#include <algorithm>

#include "Quenvox/ASR/Parakeet/Unified/UnifiedConstants.hpp"

namespace quenvox {

std::int64_t UnifiedBatchLayout::windowSamples() const {
  return config.sampleRate * UnifiedConstants::offlineWindowSeconds / config.frameSamples * config.frameSamples;
}

std::int64_t UnifiedBatchLayout::overlapSamples() const {
  // Capping at half the window keeps the stride at least half a window.
  const std::int64_t overlap =
      std::min(windowSamples() / 2, UnifiedConstants::offlineOverlapSeconds * config.sampleRate);
  return overlap / config.frameSamples * config.frameSamples;
}

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
  if (totalSamples < 1) return {};
  std::vector<std::int64_t> starts{0};
  const std::int64_t stride = strideSamples();
  for (std::int64_t start = stride; start < totalSamples; start += stride) {
    // A start is kept only if audio remains past its overlap: with a stride of 207360 and an
    // overlap of 32000, 240000 samples get a second window but 239000 do not.
    if (start + overlapSamples() < totalSamples) starts.push_back(start);
  }
  return starts;
}

}  // namespace quenvox
