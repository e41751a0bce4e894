#pragma once

// The per-window log-mel front end of the unified engines: the whole zero-padded window is
// turned into mel frames, normalised per band over its real frames (frames past them are 0)
// and laid out band-major for the encoder. No state is carried from one window to the next.
// Every call returns arrays of its own; the work buffers are kept, so one extractor serves one
// caller at a time. (The streaming engine keeps the frames of its sliding window instead:
// UnifiedMelFrameCache.)

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

namespace quenvox {

class UnifiedMelExtractor {
 public:
  struct Features {
    std::shared_ptr<platform::MLMultiArray> mel;     // [1, nMels, totalFrames] float32
    std::shared_ptr<platform::MLMultiArray> length;  // [1] int32: the valid frames
  };

  // For windows of `windowSamples` samples (totalFrames = windowSamples / 160 + 1). Throws the
  // runtime's allocation errors.
  UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples);

  // The front end of the unified models with `nMels` bands: 16 kHz, 512-point transform, a
  // 400-sample symmetric Hann window every 160 samples, pre-emphasis 0.97, log(power + 2^-24).
  static AudioMelSpectrogram::Configuration frontEnd(std::int64_t nMels);
  // The mel frames of a window of `windowSamples` samples.
  static std::int64_t frameCount(std::int64_t windowSamples);
  // Empty arrays of one window's features.
  static Features makeFeatures(std::int64_t nMels, std::int64_t totalFrames);
  // Writes the first `valid` frames of `frames` (frame-major, nMels values each), normalised
  // per band (mean 0, sample deviation 1, in 32-bit float), band-major into `features`, whose
  // later frames become 0, and `valid` into its length. `mean` and `deviation` are work space
  // of nMels values.
  static void normalise(const float* frames, std::int64_t valid, const Features& features, std::span<float> mean,
                        std::span<float> deviation);

  std::int64_t nMels() const { return nMels_; }
  std::int64_t hopLength() const { return hopLength_; }
  std::int64_t windowSamples() const { return windowSamples_; }
  std::int64_t totalFrames() const { return totalFrames_; }

  // `window` holds exactly windowSamples samples, real audio first; `validCount` of them are
  // real. Valid frames: min(totalFrames, validCount / 160). Throws ASRError::processingFailed
  // for a window of another size or a count outside it.
  Features features(std::span<const float> window, std::int64_t validCount);

 private:
  std::shared_ptr<AudioMelSpectrogram> mel_;
  std::int64_t nMels_;
  std::int64_t hopLength_;
  std::int64_t windowSamples_;
  std::int64_t totalFrames_;
  std::vector<float> frames_;           // frame-major log-mel of the last window
  std::vector<float> mean_, deviation_;  // per band
};

}  // namespace quenvox
