/*
 * Plans the next streaming window from the samples received so far. The end advances one chunk
 * past the previous window, plus the look-ahead the first time. The start is placed within
 * windowSamples of the end and rounded up to a frame boundary.
 */
#include "Quenvox/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"

#include <algorithm>

namespace quenvox {

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                          bool isFinal) {
  if (finalFlushEmitted) return std::nullopt;
  // The first window must already hold its look-ahead.
  const std::int64_t needed = config.chunkSamples() + (consumedSamples == 0 ? config.rightSamples() : 0);
  const std::int64_t target = consumedSamples + needed;
  std::int64_t end = target;
  if (totalSamples < target) {
    if (!isFinal) return std::nullopt;
    // A flush needs audio, and either new audio or held-back look-ahead to decode.
    if (!(consumedSamples < totalSamples || (totalSamples >= 1 && consumedSamples == totalSamples))) {
      return std::nullopt;
    }
    end = totalSamples;
  }
  // Final input whose samples end exactly at the target also flushes here.
  const bool flush = isFinal && end >= totalSamples;
  if (flush) finalFlushEmitted = true;
  const std::int64_t frame = config.frameSamples;
  const std::int64_t earliest = std::max<std::int64_t>(end - config.windowSamples(), 0);
  // For example, with frameSamples 4, windowSamples 10 and end 23, earliest is 13, which rounds up
  // to start 16 and startFrame 4.
  const std::int64_t start = (earliest + frame - 1) / frame * frame;
  consumedSamples = end;
  return WindowPlan{start, end, start / frame, flush ? 0 : config.rightFrames};
}

}  // namespace quenvox
