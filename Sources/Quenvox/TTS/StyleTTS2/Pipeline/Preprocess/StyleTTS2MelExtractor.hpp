#pragma once

// The normalised log-mel spectrogram of a reference recording, the voice prompt of StyleTTS2.
// The filterbank is laid out for `filterSampleRate` (16 kHz for the family) although it is
// applied to 24 kHz audio: the reference encoder was trained on exactly that mismatch. Window,
// filterbank and transform plan are made once; a call allocates its buffers once, not per frame.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quenvox {

class StyleTTS2MelExtractor {
 public:
  struct Result {
    std::vector<float> mel;  // band major: band j of frame i at j x frames + i
    std::int64_t frames = 0;
  };

  // Throws std::invalid_argument unless nFFT is even and positive, 0 < winLength <= nFFT,
  // hopLength >= 1 and nMels >= 1.
  StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean, float std,
                        float logEpsilon);
  // The family's settings.
  StyleTTS2MelExtractor();
  ~StyleTTS2MelExtractor();
  StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
  StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

  // Reflect-padded by nFFT / 2 each side; (padded - nFFT) / hop + 1 frames, each
  // (ln(eps + band power) - mean) / std. Never fails.
  Result compute(std::span<const float> audio) const;

  const std::vector<float>& window() const { return window_; }
  const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }  // band major
  int nFreqBins() const { return nFreqBins_; }

  // The samples extended by `pad` on each side by reflection about the end samples, indices
  // clamped (not reflected again) where the input is shorter than the pad; 2 x pad zeros for
  // no input.
  static std::vector<float> reflectPad(std::span<const float> samples, std::size_t pad);

 private:
  struct FftPlan;

  int nFFT_, winLength_, hopLength_, nMels_;
  float mean_, std_, logEps_;
  std::vector<float> window_;
  std::vector<float> melFilterbankFlat_;
  int nFreqBins_;
  // Band b's non-zero weights lie in bins [bandFirstBin_[b], bandEndBin_[b]).
  std::vector<int> bandFirstBin_, bandEndBin_;
  std::unique_ptr<FftPlan> fftSetup_;
};

}  // namespace quenvox
