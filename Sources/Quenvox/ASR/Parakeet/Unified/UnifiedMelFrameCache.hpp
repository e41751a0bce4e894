#pragma once

// The mel front end of the streaming unified engine, whose window slides by one chunk at a
// time: the window's mel frames are kept from one window to the next and only the new ones
// computed (16 of the 593 per 160 ms chunk of the 320 ms variant), then normalised over the
// window as UnifiedMelExtractor does. The features equal the extractor's for the same window
// padded with zeros: a frame whose samples lie inside the window's real audio and past its
// first sample (where the pre-emphasis restarts) depends on the audio alone and is kept; the
// first two frames and the last ones, which reach the window's zero edges, are computed for
// each window.
//
// The arrays handed out are the cache's own and the next call overwrites them. Its one caller,
// the streaming engine, runs the encoder on them and lets go before the next window. Nothing
// is allocated after the first window.

#include <cstdint>
#include <span>
#include <vector>

#include "Quenvox/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

namespace quenvox {

class UnifiedMelFrameCache {
 public:
  // For windows of at most `windowSamples` samples. Throws the runtime's allocation errors.
  UnifiedMelFrameCache(std::int64_t nMels, std::int64_t windowSamples);

  // The features of the window whose real samples are `audio`, starting at sample
  // `startSample` of the stream: UnifiedMelExtractor::features of `audio` padded with zeros to
  // windowSamples. Windows start at or after the previous one, on a hop boundary, over audio
  // that does not change until reset(). Throws ASRError::processingFailed for a window longer
  // than windowSamples or a start off the hop grid.
  const UnifiedMelExtractor::Features& features(std::span<const float> audio, std::int64_t startSample);
  // Forgets the kept frames, for a new stream.
  void reset();

 private:
  // Frames [first, first + count) of the window `audio` padded with zeros, into frames_.
  void computeEdgeFrames(std::span<const float> audio, std::int64_t first, std::int64_t count);

  AudioMelSpectrogram mel_;
  std::int64_t nMels_;
  std::int64_t windowSamples_;
  std::int64_t totalFrames_;
  std::vector<float> frames_;  // frame-major: frame t of the current window at t x nMels
  std::int64_t firstFrame_ = 0;  // stream frame of frames_[0]
  std::int64_t keptEnd_ = 0;     // frames_ holds stream frames [firstFrame_ + 2, keptEnd_) of the audio alone
  std::vector<float> edge_;      // a window's samples around its edge frames, zeros included
  std::vector<float> mean_, deviation_;
  UnifiedMelExtractor::Features output_;
};

}  // namespace quenvox
