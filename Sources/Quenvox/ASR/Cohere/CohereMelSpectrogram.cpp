/*
 * Turns float audio into a normalised log-mel matrix, one row per band and one column per hop. The
 * constructor checks the Config, then builds the centred Hann window, the Slaney filter bank and a
 * KissFFT plan once, and every compute call reuses them. compute pre-emphasises and zero-pads the
 * audio, turns each windowed frame into a magnitude spectrum and projects all frames through the
 * filter matrix. It then takes the log, normalises each band over the frames that hold audio and
 * zeroes the rest. padOrTruncate fits the columns to a fixed width afterwards.
 */
#include "Quenvox/ASR/Cohere/CohereMelSpectrogram.hpp"

#include <kissfft/kissfft.hh>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <string>

#include "Quenvox/ASR/Cohere/CohereAsrError.hpp"

namespace quenvox {

namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr float twoPi = 6.2831855f;

// Smallest power of two not below winLength, e.g. 400 gives 512 and 512 stays 512; a window below
// 2 gives 1, which checkSettings rejects.
std::int64_t transformSize(std::int64_t winLength) {
  if (winLength < 2) return 1;
  std::int64_t n = 2;
  while (n < winLength) n *= 2;
  return n;
}

// Linear below 1000 Hz and logarithmic above; both branches give 15 mel at 1000 Hz, so the curve
// is continuous, e.g. 500 Hz gives 7.5 mel.
float hertzToMel(float f) { return f < 1000.0f ? f / 66.666664f : 15.0f + std::log(f / 1000.0f) / 0.068751775f; }

float melToHertz(float p) { return p >= 15.0f ? 1000.0f * std::exp((p - 15.0f) * 0.068751775f) : p * 66.666664f; }

// Runs before anything is derived from the Config, because the constructor divides by winLength -
// 1 and sizes vectors from winLength and nMels; an nMels of 0 passes and gives an empty filter
// bank.
void checkSettings(const CohereMelSpectrogram::Config& config) {
  if (config.hopLength < 1) {
    throw CohereAsrError::invalidInput("hop length must be at least 1, got " + std::to_string(config.hopLength));
  }
  if (config.winLength < 2) {
    // A window below 2 samples makes a transform of one point, which has no real FFT setup.
    throw CohereAsrError::invalidInput("FFT setup failed for n=" + std::to_string(transformSize(config.winLength)));
  }
  if (config.winLength > (std::int64_t{1} << 24)) {
    throw CohereAsrError::invalidInput("window length " + std::to_string(config.winLength) + " is too long");
  }
  if (config.nMels < 0 || config.nMels > 4096) {
    throw CohereAsrError::invalidInput("mel band count " + std::to_string(config.nMels) + " is out of range");
  }
  for (const float value : {config.fMin, config.fMax, config.preemph, config.magPower, config.logZeroGuard,
                            config.cmvnEpsilon}) {
    if (!std::isfinite(value)) throw CohereAsrError::invalidInput("mel settings must be finite numbers");
  }
  if (config.sampleRate < 1) {
    throw CohereAsrError::invalidInput("sample rate must be positive, got " + std::to_string(config.sampleRate));
  }
}

}  // namespace

// The real transform of nFFT points as KissFFT's packed half-size complex transform (its
// output is the plain DFT, X_0 and X_(n/2) packed into the first value), and the filter bank
// as one matrix for the projection of all frames at once.
struct CohereMelSpectrogram::Transform {
  kissfft<float> fft;
  RowMatrix filter;  // nMels x (nFFT / 2 + 1)

  // The real transform runs as a complex one of half the size, so nFFT must be even;
  // transformSize's powers of two from 2 up are.
  explicit Transform(std::int64_t nFFT) : fft(static_cast<std::size_t>(nFFT / 2), false) {}
};

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
  // Must come first: with winLength below 2 the window formula below would divide by zero.
  checkSettings(config_);
  nFFT_ = transformSize(config_.winLength);
  const std::int64_t w = config_.winLength;
  std::vector<float> window(static_cast<std::size_t>(w));
  for (std::int64_t i = 0; i < w; ++i) {
    // The denominator w - 1 makes both ends exactly 0, and for odd w the middle sample is exactly
    // 1.
    window[static_cast<std::size_t>(i)] =
        0.5f * (1.0f - std::cos(twoPi * static_cast<float>(i) / static_cast<float>(w - 1)));
  }
  paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
  // Centres the window in nFFT zeros, e.g. w = 400 and nFFT = 512 give offset 56, so samples
  // 56..455 carry the window and the other 112 are 0.
  std::copy(window.begin(), window.end(), paddedWindow_.begin() + (nFFT_ - w) / 2);
  melFilter_ = slaneyMelFilter(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);

  transform_ = std::make_unique<Transform>(nFFT_);
  const std::int64_t bins = nFFT_ / 2 + 1;
  transform_->filter.resize(config_.nMels, bins);
  for (std::int64_t j = 0; j < config_.nMels; ++j) {
    for (std::int64_t k = 0; k < bins; ++k) {
      transform_->filter(j, k) = melFilter_[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)];
    }
  }
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

// Each band is a triangle over nMels + 2 edges spaced evenly in mel: band j rises from edge j to
// edge j + 1 and falls to edge j + 2.
std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(std::int64_t sampleRate, std::int64_t nFFT,
                                                                      std::int64_t nMels, float fMin, float fMax) {
  const std::int64_t bins = nFFT / 2 + 1;
  std::vector<float> binHertz(static_cast<std::size_t>(bins));
  // Bin k sits at k x sampleRate / nFFT Hz, e.g. 16000 and 512 give 31.25 Hz per bin and 8000 Hz
  // at bin 256.
  for (std::int64_t k = 0; k < bins; ++k) {
    binHertz[static_cast<std::size_t>(k)] =
        static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
  }
  const float melLow = hertzToMel(fMin);
  const float melHigh = hertzToMel(fMax);
  std::vector<float> edges(static_cast<std::size_t>(nMels + 2));
  for (std::int64_t i = 0; i < nMels + 2; ++i) {
    edges[static_cast<std::size_t>(i)] =
        melToHertz(melLow + static_cast<float>(i) * (melHigh - melLow) / static_cast<float>(nMels + 1));
  }
  std::vector<std::vector<float>> filter(static_cast<std::size_t>(nMels), std::vector<float>(bins, 0.0f));
  for (std::int64_t j = 0; j < nMels; ++j) {
    const float lower = edges[static_cast<std::size_t>(j)];
    const float centre = edges[static_cast<std::size_t>(j + 1)];
    const float upper = edges[static_cast<std::size_t>(j + 2)];
    auto& row = filter[static_cast<std::size_t>(j)];
    for (std::int64_t k = 0; k < bins; ++k) {
      const float f = binHertz[static_cast<std::size_t>(k)];
      if (f < lower || f > upper) continue;
      row[static_cast<std::size_t>(k)] =
          f <= centre ? (f - lower) / std::max(centre - lower, 1e-10f) : (upper - f) / std::max(upper - centre, 1e-10f);
    }
    const float width = upper - lower;
    // Scales each triangle by 2 / its width in Hz, so a wide high band does not outweigh a narrow
    // low one; a width at or below 1e-10 uses the fixed 2e10.
    const float scale = width <= 1e-10f ? 2e10f : 2.0f / width;
    for (float& weight : row) weight *= scale;
  }
  return filter;
}

// Gives the same count as compute's validFrames for that length; negative counts give 0, e.g.
// 16000 samples at hop 160 give 100.
std::int64_t CohereMelSpectrogram::validFrameCount(std::int64_t samples) const {
  return std::max<std::int64_t>(samples, 0) / config_.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(const std::vector<float>& audio) const {
  const auto n = static_cast<std::int64_t>(audio.size());
  const std::int64_t hop = config_.hopLength;
  const std::int64_t pad = nFFT_ / 2;
  const std::int64_t bins = nFFT_ / 2 + 1;
  const std::int64_t nMels = config_.nMels;

  // Pre-emphasised audio with nFFT / 2 zeros on either side.
  std::vector<float> padded(static_cast<std::size_t>(n + 2 * pad), 0.0f);
  float* y = padded.data() + pad;
  const float a = config_.preemph;
  // y[i] = x[i] - a x[i - 1], and the first sample stays as it is; with a of 0, or fewer than two
  // samples, the audio is copied unchanged.
  if (a != 0.0f && n >= 2) {
    y[0] = audio[0];
    for (std::int64_t i = 1; i < n; ++i) y[i] = audio[static_cast<std::size_t>(i)] - a * audio[static_cast<std::size_t>(i - 1)];
  } else {
    std::copy(audio.begin(), audio.end(), y);
  }

  // nFFT is even, so 2 x pad = nFFT and this is n / hop + 1, e.g. 16000 samples at hop 160 give
  // 101 frames; empty audio still gives one frame.
  const std::int64_t frames = (n + 2 * pad - nFFT_) / hop + 1;
  // One column of bins per frame, each written whole by its frame's transform.
  Eigen::MatrixXf spectrum(bins, frames);
  std::vector<float> frame(static_cast<std::size_t>(nFFT_));
  std::vector<std::complex<float>> packed(static_cast<std::size_t>(nFFT_ / 2));
  const float power = config_.magPower;
  const auto magnitude = [power](float re, float im) {
    if (power == 2.0f) return re * re + im * im;
    const float absolute = std::sqrt(re * re + im * im);
    return power == 1.0f ? absolute : std::pow(absolute, power);
  };
  for (std::int64_t t = 0; t < frames; ++t) {
    const float* source = padded.data() + t * hop;
    for (std::int64_t i = 0; i < nFFT_; ++i) frame[static_cast<std::size_t>(i)] = source[i] * paddedWindow_[static_cast<std::size_t>(i)];
    transform_->fft.transform_real(frame.data(), packed.data());
    spectrum(0, t) = magnitude(packed[0].real(), 0.0f);
    spectrum(bins - 1, t) = magnitude(packed[0].imag(), 0.0f);
    for (std::int64_t k = 1; k < bins - 1; ++k) {
      const auto& x = packed[static_cast<std::size_t>(k)];
      spectrum(k, t) = magnitude(x.real(), x.imag());
    }
  }

  RowMatrix mel = transform_->filter * spectrum;  // nMels x frames
  mel = (mel.array() + config_.logZeroGuard).log().matrix();

  // e.g. 101 frames with 100 valid: frame 100 stays out of the statistics and is zeroed below.
  const std::int64_t valid = n / hop;
  // The sample deviation divides by valid - 1, so it needs two frames; with one valid frame its
  // raw log-mel stays, and with none every column ends up 0.
  if (valid > 1) {
    for (std::int64_t j = 0; j < nMels; ++j) {
      auto band = mel.row(j).head(valid).array();
      const float mean = band.sum() / static_cast<float>(valid);
      float spread = std::sqrt((band - mean).square().sum() / static_cast<float>(valid - 1));
      if (!std::isfinite(spread)) spread = 0.0f;
      band = (band - mean) / (spread + config_.cmvnEpsilon);
    }
  }
  // valid is always frames - 1 here, so exactly the last column is zeroed.
  if (valid < frames) mel.rightCols(frames - std::max<std::int64_t>(valid, 0)).setZero();

  Output output;
  output.validFrames = valid;
  output.mel.resize(static_cast<std::size_t>(nMels));
  for (std::int64_t j = 0; j < nMels; ++j) {
    // Row-major storage keeps each row contiguous, so data() yields its frames values in order.
    output.mel[static_cast<std::size_t>(j)].assign(mel.row(j).data(), mel.row(j).data() + frames);
  }
  return output;
}

// Takes the first row's length as the column count and cuts or pads every row by it, e.g. 101
// columns, 100 valid and fixedFrames 3500 give rows of 3500 (3399 zeros added) and featureLength
// 100.
std::pair<std::vector<std::vector<float>>, std::int64_t> CohereMelSpectrogram::padOrTruncate(
    std::vector<std::vector<float>> mel, std::int64_t validFrames, std::int64_t fixedFrames) {
  if (mel.empty()) return {std::move(mel), 0};
  const std::int64_t fixed = std::max<std::int64_t>(fixedFrames, 0);
  // A valid count above the target is capped, e.g. 4000 valid frames cut to 3500 give 3500.
  const std::int64_t featureLength = std::min(fixed, validFrames);
  const auto columns = static_cast<std::int64_t>(mel.front().size());
  if (fixed < columns) {
    for (auto& row : mel) {
      if (static_cast<std::int64_t>(row.size()) > fixed) row.resize(static_cast<std::size_t>(fixed));
    }
  } else if (fixed > columns) {
    for (auto& row : mel) row.insert(row.end(), static_cast<std::size_t>(fixed - columns), 0.0f);
  }
  return {std::move(mel), featureLength};
}

}  // namespace quenvox
