#pragma once

// The windows of the offline unified engine over a whole recording: 187 whole encoder frames
// (239360 samples, just under 15 s) each, overlapping by 2 s (25 frames); a further window
// is added only while the one before it ends before the audio does.

#include <cstdint>
#include <vector>

#include "Quenvox/ASR/Parakeet/Unified/UnifiedConfig.hpp"

namespace quenvox {

struct UnifiedBatchLayout {
  UnifiedConfig config{};

  std::int64_t windowSamples() const;
  std::int64_t overlapSamples() const;
  std::int64_t strideSamples() const { return windowSamples() - overlapSamples(); }
  // Window starts 0, stride, 2 x stride, ...; none for no audio. Window i covers
  // [start, min(start + windowSamples, total)).
  std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

}  // namespace quenvox
