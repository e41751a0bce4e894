/*
 * Turns an emitted token and its encoder frame into a one-frame timing clamped to the clip, and
 * appends timings so that a token's end never runs past the start of the next one.
 */
#include "Quenvox/ASR/Parakeet/Unified/UnifiedTokenTimings.hpp"

#include <algorithm>

#include "Quenvox/Shared/ASRConstants.hpp"

namespace quenvox::UnifiedTokenTimings {

std::optional<TokenTiming> timing(const Tokenizer& tokenizer, const UnifiedConfig& config, std::int64_t tokenId,
                                  std::int64_t frame, float confidence, double clipSeconds) {
  const auto piece = tokenizer.piece(tokenId);
  if (!piece) return std::nullopt;
  const double secondsPerFrame = static_cast<double>(config.frameSamples) / static_cast<double>(config.sampleRate);
  const double start = secondsPerFrame * static_cast<double>(frame);
  // With 0.08 s per frame, frame 25 starts at 2.0 and ends at 2.08; a clip of 2.05 ends it at
  // 2.05, and a clip of 1.9 ends it at 2.0, never before its start.
  const double end = std::max(start, std::min(start + secondsPerFrame, clipSeconds));
  return TokenTiming{ASRConstants::replacingWordBoundaries(*piece, " "), tokenId, start, end, confidence};
}

void append(std::vector<TokenTiming>& timings, const TokenTiming& timing) {
  if (!timings.empty() && timing.startTime < timings.back().endTime) {
    timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
  }
  timings.push_back(timing);
}

}  // namespace quenvox::UnifiedTokenTimings
