/*
 * Turns prompt samples into per-frame log-mel vectors. The padded signal is cut into windowed
 * frames one hop apart, and each frame goes through a full complex FFT. The bin magnitudes are
 * weighted by each triangular band and summed, and the floored sum is logged. The window and band
 * tables are built once and referenced by every extractor, while each extractor's private
 * Transform holds the FFT plan and scratch buffers reused frame after frame.
 */
#include "Quenvox/TTS/LuxTts/LuxTtsMelExtractor.hpp"

#include <kissfft/kissfft.hh>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "Quenvox/TTS/LuxTts/LuxTtsConstants.hpp"

namespace quenvox {

namespace C = LuxTtsConstants;

namespace {

constexpr int bins = C::nFFT / 2 + 1;
constexpr int pad = C::nFFT / 2;

std::vector<float> periodicHannWindow(int length) {
  std::vector<float> window(static_cast<std::size_t>(length));
  // Dividing by the full length rather than length - 1 makes the window periodic: window[0] is 0,
  // and the last value stops one step short of 0.
  const float step = 2.0f * std::numbers::pi_v<float> / static_cast<float>(length);
  for (int i = 0; i < length; ++i) window[static_cast<std::size_t>(i)] = 0.5f * (1.0f - std::cos(static_cast<float>(i) * step));
  return window;
}

// HTK triangles in double precision, stored as float, band major over nFFT / 2 + 1 bins.
std::vector<float> htkMelFilterbank(int nFFT, int nMels, int sampleRate) {
  const auto toMel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  const auto toHz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
  const double nyquist = sampleRate / 2.0;
  const double melMax = toMel(nyquist);
  std::vector<double> points(static_cast<std::size_t>(nMels + 2));
  // nMels + 2 edges are spaced evenly in mel from 0 to the Nyquist frequency; band b rises from
  // edge b to its peak at edge b + 1 and falls to edge b + 2.
  for (int i = 0; i < nMels + 2; ++i) points[static_cast<std::size_t>(i)] = toHz(melMax * i / (nMels + 1));
  const int binCount = nFFT / 2 + 1;
  std::vector<float> bank(static_cast<std::size_t>(nMels * binCount), 0.0f);
  for (int b = 0; b < nMels; ++b) {
    const double left = points[static_cast<std::size_t>(b)];
    const double centre = points[static_cast<std::size_t>(b + 1)];
    const double right = points[static_cast<std::size_t>(b + 2)];
    for (int k = 0; k < binCount; ++k) {
      // Bin k sits at k x Nyquist / (nFFT / 2) Hz, so bin 0 is 0 Hz and the last bin is the
      // Nyquist frequency.
      const double f = k * nyquist / (nFFT / 2);
      const double weight = std::max(0.0, std::min((f - left) / (centre - left), (right - f) / (right - centre)));
      bank[static_cast<std::size_t>(b * binCount + k)] = static_cast<float>(weight);
    }
  }
  return bank;
}

}  // namespace

struct LuxTtsMelExtractor::Transform {
  kissfft<float> fft{static_cast<std::size_t>(C::nFFT), false};
  std::vector<std::complex<float>> input = std::vector<std::complex<float>>(C::nFFT);
  std::vector<std::complex<float>> spectrum = std::vector<std::complex<float>>(C::nFFT);
  std::vector<float> magnitudes = std::vector<float>(bins);
};

const LuxTtsMelExtractor::Tables& LuxTtsMelExtractor::sharedTables() {
  // A function-local static, so the tables are built once, on first use, even when several threads
  // get here.
  static const Tables tables{periodicHannWindow(C::nFFT), htkMelFilterbank(C::nFFT, C::nMels, C::melSampleRate)};
  return tables;
}

LuxTtsMelExtractor::LuxTtsMelExtractor() : tables_(sharedTables()), transform_(std::make_unique<Transform>()) {}
LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;

std::int64_t LuxTtsMelExtractor::frameCount(std::int64_t sampleCount) {
  if (sampleCount < 0) return 0;
  return (sampleCount + C::hopLength / 2) / C::hopLength;
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(std::span<const float> audio) {
  const auto n = static_cast<std::int64_t>(audio.size());
  // Below half a hop, frameCount would give 0 frames anyway.
  if (n < C::hopLength / 2) return {};
  // Reflection without repeating the edge sample; audio shorter than the pad is clamped to
  // its own ends rather than reflected twice.
  std::vector<float> padded(static_cast<std::size_t>(n + 2 * pad));
  // padded[pad - 1] takes audio[1] and padded[0] takes audio[pad], so audio[0] is not repeated.
  for (int k = 0; k < pad; ++k) padded[static_cast<std::size_t>(k)] = audio[static_cast<std::size_t>(std::min<std::int64_t>(pad - k, n - 1))];
  std::copy(audio.begin(), audio.end(), padded.begin() + pad);
  for (int m = 0; m < pad; ++m) {
    // Mirrors the left side, with padded[pad + n] = audio[n - 2]; for one-sample audio every index
    // clamps to 0.
    padded[static_cast<std::size_t>(pad + n + m)] = audio[static_cast<std::size_t>(std::max<std::int64_t>(n - 2 - m, 0))];
  }
  const std::int64_t frames = frameCount(n);
  const float* window = tables_.hannWindow.data();
  const float* bank = tables_.melFilterbankFlat.data();
  Transform& t = *transform_;
  std::vector<std::vector<float>> result(static_cast<std::size_t>(frames), std::vector<float>(C::nMels));
  for (std::int64_t i = 0; i < frames; ++i) {
    // Frame i covers nFFT padded samples starting i hops in, so it is centred on audio sample i x
    // hop.
    const float* frame = padded.data() + i * C::hopLength;
    for (int j = 0; j < C::nFFT; ++j) t.input[static_cast<std::size_t>(j)] = {frame[j] * window[j], 0.0f};
    t.fft.transform(t.input.data(), t.spectrum.data());
    // Only the first nFFT / 2 + 1 bins are kept, since the rest mirror them for real input;
    // magnitudes are used, not powers.
    for (int k = 0; k < bins; ++k) t.magnitudes[static_cast<std::size_t>(k)] = std::abs(t.spectrum[static_cast<std::size_t>(k)]);
    auto& out = result[static_cast<std::size_t>(i)];
    for (int b = 0; b < C::nMels; ++b) {
      const float* row = bank + static_cast<std::ptrdiff_t>(b) * bins;
      float sum = 0.0f;
      for (int k = 0; k < bins; ++k) sum += row[k] * t.magnitudes[static_cast<std::size_t>(k)];
      out[static_cast<std::size_t>(b)] = std::log(std::max(sum, C::logMelFloor));
    }
  }
  return result;
}

}  // namespace quenvox
