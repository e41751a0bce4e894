#pragma once

// The log-mel front end of the Nemotron streaming encoders: one chunk of 16 kHz samples in, a
// [1, nMels, T] float32 array out, channel-first (the T values of a band lie next to each
// other). A chunk is centre-padded by 256 zeros on each side and pre-emphasised from 0, so
// nothing carries over between calls; n > 0 samples give T = 1 + (n + 112) / 160 frames (a
// full chunk one more than its mel frames), no samples one frame of zeros.
//
// Every call returns a new array, which the caller keeps as long as it likes (a recogniser may
// hold the mel of the next chunk while it decodes this one). The front end's work buffers are
// made once and reused; copies of an extractor share the front end, so use one from one
// thread at a time.

#include <cstdint>
#include <memory>
#include <span>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

namespace quenvox {

class NemotronMelExtractor {
 public:
  NemotronMelExtractor(std::shared_ptr<AudioMelSpectrogram> mel, std::int64_t nMels, std::int64_t hopLength);
  // The front end of the Nemotron exports with `nMels` bands: 16 kHz, 512-point DFT, a
  // 400-sample symmetric Hann window every 160 samples, pre-emphasis 0.97, 0 to 8000 Hz,
  // log(power + 2^-24).
  static NemotronMelExtractor standard(std::int64_t nMels);

  const std::shared_ptr<AudioMelSpectrogram>& mel() const { return mel_; }
  std::int64_t nMels() const { return nMels_; }
  std::int64_t hopLength() const { return hopLength_; }

  // Throws the runtime's error when the output array cannot be allocated.
  std::shared_ptr<platform::MLMultiArray> melSpectrogram(std::span<const float> samples);

 private:
  std::shared_ptr<AudioMelSpectrogram> mel_;
  std::int64_t nMels_;
  std::int64_t hopLength_;  // kept for callers; the front end has its own
};

}  // namespace quenvox
