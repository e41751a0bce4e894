#include "Quenvox/ASR/Parakeet/Unified/UnifiedMelFrameCache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "Quenvox/ASR/Parakeet/Unified/UnifiedConstants.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace constants = UnifiedConstants;

namespace {

// Frame t of a window sees window samples [t x hop - reach, t x hop + reach): the 400-sample
// analysis window centred on t x hop.
constexpr std::int64_t hop = constants::hopLength;
constexpr std::int64_t reach = constants::winLength / 2;
// The first frame that does not reach the window's first sample, whose pre-emphasis starts
// from 0 rather than from the sample before the window.
constexpr std::int64_t firstInnerFrame = (reach + hop) / hop;

}  // namespace

UnifiedMelFrameCache::UnifiedMelFrameCache(std::int64_t nMels, std::int64_t windowSamples)
    : mel_(UnifiedMelExtractor::frontEnd(nMels)),
      nMels_(nMels),
      windowSamples_(windowSamples),
      totalFrames_(UnifiedMelExtractor::frameCount(windowSamples)),
      frames_(static_cast<std::size_t>(totalFrames_ * nMels)),
      mean_(static_cast<std::size_t>(nMels)),
      deviation_(static_cast<std::size_t>(nMels)),
      output_(UnifiedMelExtractor::makeFeatures(nMels, totalFrames_)) {
  // The samples of at most firstInnerFrame + 1 edge frames at a time (see computeEdgeFrames).
  edge_.reserve(static_cast<std::size_t>((2 * firstInnerFrame + 2) * hop + 2 * reach));
}

void UnifiedMelFrameCache::reset() {
  firstFrame_ = 0;
  keptEnd_ = 0;
}

const UnifiedMelExtractor::Features& UnifiedMelFrameCache::features(std::span<const float> audio,
                                                                    std::int64_t startSample) {
  const auto realSamples = static_cast<std::int64_t>(audio.size());
  if (realSamples > windowSamples_ || startSample < 0 || startSample % hop != 0) {
    throw ASRError::processingFailed(fmt::format("Mel window of {} samples at sample {}; expected at most {} samples "
                                                 "starting on a multiple of {}",
                                                 realSamples, startSample, windowSamples_, hop));
  }
  const std::int64_t start = startSample / hop;
  const std::int64_t valid = std::min(totalFrames_, realSamples / hop);
  // Frames [0, innerStart) reach the window's start, frames [innerEnd, valid) its end.
  const std::int64_t innerStart = std::min(valid, firstInnerFrame);
  const std::int64_t innerEnd =
      std::max(innerStart, realSamples < reach ? 0 : std::min(valid, (realSamples - reach) / hop + 1));

  // Slide the kept frames to the new window; what it no longer holds, or its edges overwrite,
  // is forgotten.
  if (start < firstFrame_ || start >= keptEnd_) keptEnd_ = start;
  if (keptEnd_ > start && start > firstFrame_) {
    std::memmove(frames_.data(), frames_.data() + (start - firstFrame_) * nMels_,
                 static_cast<std::size_t>((keptEnd_ - start) * nMels_) * sizeof(float));
  }
  firstFrame_ = start;
  keptEnd_ = std::clamp(keptEnd_, start + innerStart, start + innerEnd);

  // The new inner frames, from the audio alone.
  const std::int64_t fresh = keptEnd_ - start;
  mel_.computeFramesTransposed(audio, 0.0f, fresh, innerEnd - fresh,
                               std::span<float>(frames_).subspan(static_cast<std::size_t>(fresh * nMels_)));
  keptEnd_ = start + innerEnd;
  computeEdgeFrames(audio, 0, innerStart);
  computeEdgeFrames(audio, innerEnd, valid - innerEnd);

  UnifiedMelExtractor::normalise(frames_.data(), valid, output_, mean_, deviation_);
  return output_;
}

void UnifiedMelFrameCache::computeEdgeFrames(std::span<const float> audio, std::int64_t first, std::int64_t count) {
  if (count <= 0) return;
  // The frames' window samples as the padded window holds them: the real ones, then the
  // window's zeros (which the pre-emphasis also sees; the front end's own padding past the
  // window it does not). They start far enough before the first frame that its reach stays
  // inside, on the hop grid, with the sample before them carried into the pre-emphasis.
  const auto realSamples = static_cast<std::int64_t>(audio.size());
  const std::int64_t from = std::max<std::int64_t>(0, (first - firstInnerFrame) * hop);
  const std::int64_t to = std::min((first + count - 1) * hop + reach, windowSamples_);
  edge_.assign(static_cast<std::size_t>(to - from), 0.0f);
  const std::int64_t realEnd = std::clamp(realSamples, from, to);
  std::copy(audio.begin() + from, audio.begin() + realEnd, edge_.begin());
  const float before = from > 0 && from <= realSamples ? audio[static_cast<std::size_t>(from - 1)] : 0.0f;
  mel_.computeFramesTransposed(edge_, before, first - from / hop, count,
                               std::span<float>(frames_).subspan(static_cast<std::size_t>(first * nMels_)));
}

}  // namespace quenvox
