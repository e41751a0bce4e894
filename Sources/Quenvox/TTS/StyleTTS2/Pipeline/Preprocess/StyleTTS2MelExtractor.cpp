/*
 * Computes the normalised log-mel spectrogram of a recording. The constructor checks the settings,
 * then builds once a zero-padded periodic Hann window, a triangular HTK mel filterbank stored band
 * by band, the span of non-zero bins of every band, and the FFT plan. compute() reflect-pads the
 * audio by nFFT / 2 on each side and cuts it into frames every hop samples. Each frame is windowed
 * and transformed, turned into a power spectrum, and reduced to band energies over each band's
 * stored span. The log energies are then normalised and written band major.
 */
#include "Quenvox/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"

#include <kissfft/kissfft.hh>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "Quenvox/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace quenvox {

namespace {

// nFFT zeros with a periodic Hann window of winLength points centred in them.
std::vector<float> hannWindowPadded(int winLength, int nFFT) {
  std::vector<float> window(static_cast<std::size_t>(nFFT), 0.0f);
  // Centres the window, for example nFFT 8 and winLength 6 give offset 1 and fill indices 1 to 6.
  // Dividing by winLength rather than winLength - 1 makes the window periodic.
  const int offset = (nFFT - winLength) / 2;
  for (int i = 0; i < winLength; ++i) {
    window[static_cast<std::size_t>(offset + i)] =
        0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(i) / static_cast<float>(winLength)));
  }
  return window;
}

// HTK mel scale, for example 700 Hz maps to 2595 x log10(2), about 781 mel; melToHz is its exact
// inverse.
float hzToMel(float f) { return 2595.0f * std::log10(1.0f + f / 700.0f); }
float melToHz(float m) { return 700.0f * (std::pow(10.0f, m / 2595.0f) - 1.0f); }

// Triangular HTK bands without area normalisation, band major over nFFT / 2 + 1 bins.
std::vector<float> htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin, float fMax) {
  const int bins = nFFT / 2 + 1;
  std::vector<float> frequencies(static_cast<std::size_t>(bins));
  // Bin k sits at k x sampleRate / nFFT, for example 16000 and nFFT 8 give steps of 2000 Hz.
  for (int k = 0; k < bins; ++k) frequencies[static_cast<std::size_t>(k)] = static_cast<float>(k) * (sampleRate / static_cast<float>(nFFT));
  const float melMin = hzToMel(fMin);
  const float melMax = hzToMel(fMax);
  std::vector<float> edges(static_cast<std::size_t>(nMels) + 2);
  for (int q = 0; q < nMels + 2; ++q) {
    // nMels + 2 edges evenly spaced in mel, so band b uses edges b, b + 1 and b + 2 as left,
    // centre and right, and neighbouring bands overlap by half.
    edges[static_cast<std::size_t>(q)] = melToHz(melMin + (melMax - melMin) * static_cast<float>(q) / static_cast<float>(nMels + 1));
  }
  std::vector<float> bank(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0f);
  for (int b = 0; b < nMels; ++b) {
    const float l = edges[static_cast<std::size_t>(b)];
    const float c = edges[static_cast<std::size_t>(b) + 1];
    const float r = edges[static_cast<std::size_t>(b) + 2];
    for (int k = 0; k < bins; ++k) {
      const float t = frequencies[static_cast<std::size_t>(k)];
      if (t < l || t > r) continue;
      float weight = 0.0f;
      if (t <= c) {
        // Coinciding edges would make a zero-width half; the weight is then 0 rather than a
        // division by zero.
        weight = c - l > 0.0f ? (t - l) / (c - l) : 0.0f;
      } else {
        weight = r - c > 0.0f ? (r - t) / (r - c) : 0.0f;
      }
      // Clamping at zero keeps rounding from producing a negative weight.
      bank[static_cast<std::size_t>(b) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(k)] = std::max(weight, 0.0f);
    }
  }
  return bank;
}

}  // namespace

// A real transform of even length n as a complex transform of n / 2 points (KissFFT).
struct StyleTTS2MelExtractor::FftPlan {
  // KissFFT's real transform runs as a complex transform of half the length, which is why the
  // constructor demands an even nFFT.
  explicit FftPlan(int n) : transform(static_cast<std::size_t>(n / 2), false) {}
  kissfft<float> transform;
};

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT), winLength_(winLength), hopLength_(hopLength), nMels_(nMels), mean_(mean), std_(std), logEps_(logEpsilon) {
  if (nFFT < 2 || nFFT % 2 != 0 || winLength < 1 || winLength > nFFT || hopLength < 1 || nMels < 1 || filterSampleRate <= 0) {
    throw std::invalid_argument("StyleTTS2MelExtractor: nFFT must be even, 0 < winLength <= nFFT, hop and bands >= 1");
  }
  nFreqBins_ = nFFT / 2 + 1;
  window_ = hannWindowPadded(winLength, nFFT);
  const auto rate = static_cast<float>(filterSampleRate);
  // Bin frequencies and fMax both use the filter rate, so the top bin lands exactly on fMax
  // whatever the rate of the audio.
  melFilterbankFlat_ = htkMelFilterbank(nMels, nFFT, rate, 0.0f, rate * 0.5f);
  // Trims each band to its non-zero bins so compute sums only those. A band with no non-zero
  // weight gets first = end = nFreqBins_, an empty range, and its value becomes ln(eps).
  for (int b = 0; b < nMels; ++b) {
    const float* row = melFilterbankFlat_.data() + static_cast<std::ptrdiff_t>(b) * nFreqBins_;
    int first = 0;
    while (first < nFreqBins_ && row[first] == 0.0f) ++first;
    int end = nFreqBins_;
    while (end > first && row[end - 1] == 0.0f) --end;
    bandFirstBin_.push_back(first);
    bandEndBin_.push_back(end);
  }
  // Made only after validation, so a refused configuration never builds a plan.
  fftSetup_ = std::make_unique<FftPlan>(nFFT);
}

StyleTTS2MelExtractor::StyleTTS2MelExtractor()
    : StyleTTS2MelExtractor(StyleTTS2Constants::melNFFT, StyleTTS2Constants::melWinLength,
                            StyleTTS2Constants::melHopLength, StyleTTS2Constants::melNMels,
                            StyleTTS2Constants::melFilterSampleRate, StyleTTS2Constants::melLogMean,
                            StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon) {}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

std::vector<float> StyleTTS2MelExtractor::reflectPad(std::span<const float> samples, std::size_t pad) {
  // A zero pad returns a plain copy of the input.
  if (pad == 0) return {samples.begin(), samples.end()};
  const std::size_t length = samples.size();
  std::vector<float> padded(length + 2 * pad, 0.0f);
  if (length == 0) return padded;
  // Reflects without repeating the edge sample, for example [a, b, c, d] with pad 2 becomes [c, b,
  // a, b, c, d, c, b]. When pad reaches the length, min() holds the index at the last sample.
  for (std::size_t k = 0; k < pad; ++k) padded[k] = samples[std::min(length - 1, pad - k)];
  std::copy(samples.begin(), samples.end(), padded.begin() + static_cast<std::ptrdiff_t>(pad));
  for (std::size_t m = 0; m < pad; ++m) {
    // When the input is shorter than m + 2, the index is held at 0 instead of going negative.
    const std::size_t index = length >= m + 2 ? length - 2 - m : 0;
    padded[pad + length + m] = samples[index];
  }
  return padded;
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) const {
  // Centre padding, so frame i is centred on sample i x hop of the input.
  const std::vector<float> padded = reflectPad(audio, static_cast<std::size_t>(nFFT_ / 2));
  const auto n = static_cast<std::size_t>(nFFT_);
  Result result;
  if (padded.size() < n) return result;
  // Example: 100 samples, nFFT 8 and hop 4 give 108 padded samples and (108 - 8) / 4 + 1 = 26
  // frames. Empty audio still pads to nFFT zeros and so yields one frame.
  result.frames = static_cast<std::int64_t>((padded.size() - n) / static_cast<std::size_t>(hopLength_) + 1);
  result.mel.resize(static_cast<std::size_t>(nMels_) * static_cast<std::size_t>(result.frames));

  std::vector<float> frame(n);
  // transform_real writes n / 2 complex values; the Nyquist bin has no slot of its own.
  std::vector<std::complex<float>> spectrum(n / 2);
  std::vector<float> power(static_cast<std::size_t>(nFreqBins_));
  const std::size_t half = n / 2;
  for (std::int64_t i = 0; i < result.frames; ++i) {
    const float* start = padded.data() + static_cast<std::ptrdiff_t>(i) * hopLength_;
    for (std::size_t t = 0; t < n; ++t) frame[t] = start[t] * window_[t];
    fftSetup_->transform.transform_real(frame.data(), spectrum.data());
    // transform_real packs the Nyquist bin into the imaginary part of bin 0.
    power[0] = spectrum[0].real() * spectrum[0].real();
    power[half] = spectrum[0].imag() * spectrum[0].imag();
    // std::norm is the squared magnitude, so these are powers, not amplitudes.
    for (std::size_t k = 1; k < half; ++k) power[k] = std::norm(spectrum[k]);
    for (int b = 0; b < nMels_; ++b) {
      const float* row = melFilterbankFlat_.data() + static_cast<std::ptrdiff_t>(b) * nFreqBins_;
      float dot = 0.0f;
      for (int k = bandFirstBin_[static_cast<std::size_t>(b)]; k < bandEndBin_[static_cast<std::size_t>(b)]; ++k) {
        dot += row[k] * power[static_cast<std::size_t>(k)];
      }
      // Natural log of eps + energy, so a silent band gives (ln(eps) - mean) / std instead of
      // minus infinity.
      result.mel[static_cast<std::size_t>(b) * static_cast<std::size_t>(result.frames) + static_cast<std::size_t>(i)] =
          (std::log(logEps_ + dot) - mean_) / std_;
    }
  }
  return result;
}

}  // namespace quenvox
