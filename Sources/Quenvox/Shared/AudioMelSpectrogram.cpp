/*
 * Computes log-mel spectrograms of mono audio. Each frame is Hann-windowed, turned into a power
 * spectrum by an FFT, weighted into Slaney-scale mel triangles, floored and logged. The
 * constructor precomputes the window, the filterbank and a compact form of it: two weights per
 * bin, grouped into runs of bins sharing the same two bands, plus any extra weights. It also
 * allocates the FFT setup and scratch buffers that every call reuses, so an instance serves one
 * caller at a time. compute works on unpadded audio, band-major. The flat forms centre-pad by half
 * the FFT length and write band-major, frame-major, or a chosen range of frames.
 */
#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

#include <kissfft/kissfft.hh>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>

namespace quenvox {
namespace {

// Slaney mel scale in single precision.
constexpr float kMinLogMel = 15.000001f;       // 1000 / (200 / 3)
constexpr float kLogStep = 0.068751775f;       // ln(6.4) / 27
constexpr float kHzPerMel = 66.666664f;        // 200 / 3

// Linear at 200/3 Hz per mel below 1000 Hz, so 1000 Hz is mel 15. Above that, each kLogStep of
// ln(hz/1000) is one mel, so 6400 Hz gives 15 + 27 = 42. melToHz inverts both pieces at the same
// breakpoint.
float hzToMel(float hz) { return hz >= 1000.0f ? kMinLogMel + std::log(hz / 1000.0f) / kLogStep : hz / kHzPerMel; }
float melToHz(float mel) { return mel >= kMinLogMel ? 1000.0f * std::exp((mel - kMinLogMel) * kLogStep) : mel * kHzPerMel; }

// Periodic windows divide by the length and symmetric ones by length minus one. A symmetric window
// therefore ends at 0, while a periodic one of length 4 is 0, 0.5, 1, 0.5. Length 0 gives an empty
// window.
std::vector<float> hannWindow(int length, bool periodic) {
  std::vector<float> window(static_cast<std::size_t>(length));
  if (length == 1 && !periodic) {
    window[0] = 1.0f;  // a symmetric window of one sample has no span; keep the sample whole
    return window;
  }
  const float n = static_cast<float>(periodic ? length : length - 1);
  for (int i = 0; i < length; ++i) window[static_cast<std::size_t>(i)] = 0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(i) / n));
  return window;
}

// Builds nMels triangles over nFFT/2 + 1 bins. Each triangle rises from edge i to edge i+1 and
// falls to edge i+2. The height 2/(right − left) gives every triangle unit area in Hz.
std::vector<std::vector<float>> filterbank(int nFFT, int nMels, int sampleRate, float fMin, float fMax) {
  const int bins = nFFT / 2 + 1;
  const float melMin = hzToMel(fMin), melMax = hzToMel(fMax);
  std::vector<float> points(static_cast<std::size_t>(nMels + 2));
  for (int i = 0; i < nMels + 2; ++i) {
    // Edge i sits i/(nMels + 1) of the way along the mel span; with 2 mels, the inner edges fall
    // at thirds of the span.
    points[static_cast<std::size_t>(i)] = melToHz(melMin + ((melMax - melMin) * static_cast<float>(i)) / static_cast<float>(nMels + 1));
  }
  std::vector<float> frequencies(static_cast<std::size_t>(bins));
  for (int j = 0; j < bins; ++j) {
    // Bin j's frequency is j·sampleRate/nFFT, so bin 1 of a 512-point FFT at 16000 Hz is 31.25 Hz.
    // nFFT 0 leaves one bin, at 0 Hz.
    frequencies[static_cast<std::size_t>(j)] = nFFT == 0 ? 0.0f : (static_cast<float>(sampleRate) * static_cast<float>(j)) / static_cast<float>(nFFT);
  }
  std::vector<std::vector<float>> weights(static_cast<std::size_t>(nMels), std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
  for (int i = 0; i < nMels; ++i) {
    const float left = points[static_cast<std::size_t>(i)], centre = points[static_cast<std::size_t>(i) + 1],
                right = points[static_cast<std::size_t>(i) + 2];
    const float enorm = 2.0f / (right - left);
    for (int j = 0; j < bins; ++j) {
      const float f = frequencies[static_cast<std::size_t>(j)];
      float weight = 0.0f;
      // Half-open on the rising side and closed on the falling side, so a bin exactly on a centre
      // takes the falling branch at its full height, enorm.
      if (left <= f && f < centre) {
        weight = (enorm * (f - left)) / (centre - left);
      } else if (centre <= f && f <= right) {
        weight = (enorm * (right - f)) / (right - centre);
      }
      weights[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = weight;
    }
  }
  return weights;
}

}  // namespace

// An exact, unnormalised DFT of a real frame in double precision (KissFFT, BSD-licensed),
// set up once per instance over its own buffers. An even length runs as a complex transform
// of half the length over the frame's sample pairs; an odd one as a complex transform of the
// whole length.
struct AudioMelSpectrogram::FftSetup {
  using Complex = std::complex<double>;

  int length = 0;
  kissfft<double> transform;
  std::vector<double> input;  // the frame, `length` samples
  // Used only for odd lengths, where the real frame is copied in as complex values; empty for even
  // lengths.
  std::vector<Complex> complexInput;
  // Output of the half-length paired transform for even lengths, or of the full-length transform
  // for odd ones.
  std::vector<Complex> spectrum;
  std::vector<Complex> halfTwiddles;  // exp(-i pi k / (length / 2)), k < length / 4

  // A forward transform (false is not inverse) of half the length for even n and of the full
  // length for odd n.
  explicit FftSetup(int n)
      : length(n),
        transform(static_cast<std::size_t>(n % 2 == 0 ? n / 2 : n), false),
        input(static_cast<std::size_t>(n)),
        complexInput(n % 2 == 0 ? 0 : static_cast<std::size_t>(n)),
        spectrum(static_cast<std::size_t>(n % 2 == 0 ? n / 2 : n)) {
    const int half = n / 2;
    // Only k below half/2 is used by the split loop. For n = 8 that is k = 0 and 1, at angles 0
    // and −pi/4.
    for (int k = 0; n % 2 == 0 && 2 * k < half; ++k) {
      halfTwiddles.push_back(std::polar(1.0, -std::numbers::pi * static_cast<double>(k) / static_cast<double>(half)));
    }
  }

  // power[k] = re² + im² for k = 0 ... n/2, of the frame already placed in `input`.
  void power(float* power) {
    if (length % 2 == 0) {
      // The frame's sample pairs as one complex transform of half the length, split into the
      // spectrum of the real frame (what KissFFT's transform_real does, with the twiddles of
      // the split made once rather than per frame, and straight to the power).
      const int half = length / 2;
      // Reads the real frame as half as many complex values, sample 2m as the real part and 2m+1
      // as the imaginary part, relying on std::complex's real-then-imaginary layout.
      transform.transform(reinterpret_cast<const Complex*>(input.data()), spectrum.data());
      const Complex* z = spectrum.data();
      // DC and Nyquist come from z[0] alone: its parts summed give the sum of all samples, and
      // their difference gives the sum of the even-indexed samples minus the odd-indexed ones.
      power[0] = static_cast<float>((z[0].real() + z[0].imag()) * (z[0].real() + z[0].imag()));
      power[half] = static_cast<float>((z[0].real() - z[0].imag()) * (z[0].real() - z[0].imag()));
      for (int k = 1; 2 * k < half; ++k) {
        // even and odd recover the transforms of the even-indexed and odd-indexed samples from the
        // packed spectrum. Bin k is even + W^k·odd, and bin half − k has the power of even −
        // W^k·odd, so one pass yields two bins.
        const Complex even(0.5 * (z[k].real() + z[half - k].real()), 0.5 * (z[k].imag() - z[half - k].imag()));
        const Complex odd(0.5 * (z[k].imag() + z[half - k].imag()), 0.5 * (z[half - k].real() - z[k].real()));
        const Complex turned = halfTwiddles[static_cast<std::size_t>(k)] * odd;
        power[k] = static_cast<float>(std::norm(even + turned));
        power[half - k] = static_cast<float>(std::norm(even - turned));
      }
      // When half is even, the middle bin is its own mirror and the loop skips it. There W is −i,
      // so its value is the conjugate of z[half/2] and has the same power.
      if (half % 2 == 0) power[half / 2] = static_cast<float>(std::norm(z[half / 2]));
      return;
    }
    // Odd lengths take the plain complex route over the whole frame. Only bins 0 to length/2 are
    // kept, since the rest mirror them for real input.
    for (int k = 0; k < length; ++k) {
      complexInput[static_cast<std::size_t>(k)] = Complex(input[static_cast<std::size_t>(k)], 0.0);
    }
    transform.transform(complexInput.data(), spectrum.data());
    for (int k = 0; k <= length / 2; ++k) power[k] = static_cast<float>(std::norm(spectrum[static_cast<std::size_t>(k)]));
  }
};

// fMin is fixed at 0 and fMax at half the sample rate. padTo below 1 is raised to 1, so frame
// counts can always be rounded up to a multiple of it.
AudioMelSpectrogram::AudioMelSpectrogram(const Configuration& c)
    : sampleRate_(c.sampleRate),
      nFFT_(c.nFFT),
      hopLength_(c.hopLength),
      winLength_(c.winLength),
      fMin_(0.0f),
      fMax_(static_cast<float>(c.sampleRate) * 0.5f),
      preemph_(c.preemph),
      logFloor_(c.logFloor),
      logFloorMode_(c.logFloorMode),
      nMels_(c.nMels),
      padTo_(std::max(1, c.padTo)),
      windowPeriodic_(c.windowPeriodic) {
  // winLength may not exceed nFFT, because the window is placed centred inside each FFT frame at
  // (nFFT − winLength)/2.
  if (c.sampleRate <= 0 || c.nMels < 0 || c.nFFT < 0 || c.hopLength < 1 || c.winLength < 0 || c.winLength > c.nFFT) {
    throw std::invalid_argument("mel spectrogram needs sampleRate > 0, nMels >= 0, hopLength >= 1 and 0 <= winLength <= nFFT");
  }
  hannWindow_ = hannWindow(winLength_, windowPeriodic_);
  melFilterbank_ = filterbank(nFFT_, nMels_, sampleRate_, fMin_, fMax_);
  const int bins = nFFT_ / 2 + 1;
  // The triangles overlap only their neighbours, so a bin has at most two non-zero weights.
  for (int k = 0; k < bins; ++k) {
    // Both bands default to nMels, the spare slot at the end of energies_. A bin with fewer than
    // two non-zero weights adds its zero-weighted sums there, where no output reads.
    int bands[2] = {nMels_, nMels_};
    float weights[2] = {0.0f, 0.0f};
    int found = 0;
    for (int j = 0; j < nMels_; ++j) {
      const float weight = melFilterbank_[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)];
      if (weight == 0.0f) continue;
      if (found < 2) {
        bands[found] = j;
        weights[found] = weight;
      } else {
        // A third or later non-zero weight is kept as a separate bin, band and weight entry rather
        // than dropped.
        extraWeights_.push_back({k, j, weight});
      }
      ++found;
    }
    firstWeights_.push_back(weights[0]);
    secondWeights_.push_back(weights[1]);
    // A new run starts whenever the band pair changes; consecutive bins with the same pair extend
    // the current run's end.
    if (binRuns_.empty() || binRuns_.back().firstBand != bands[0] || binRuns_.back().secondBand != bands[1]) {
      binRuns_.push_back({k, k, bands[0], bands[1]});
    }
    binRuns_.back().endBin = k + 1;
  }
  // With nFFT 0 there is no transform, and melFrame uses an all-zero power spectrum.
  if (nFFT_ > 0) fftSetup_ = std::make_unique<FftSetup>(nFFT_);
  powerSpec_.assign(static_cast<std::size_t>(bins), 0.0f);
  // nMels + 1 slots: the last one takes sums for the placeholder band index.
  energies_.assign(static_cast<std::size_t>(nMels_) + 1, 0.0f);
}

AudioMelSpectrogram::AudioMelSpectrogram() : AudioMelSpectrogram(Configuration{}) {}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

void AudioMelSpectrogram::padSignal(std::span<const float> audio, int pad, float lastAudioSample, bool emphasise,
                                    std::int64_t begin, std::int64_t end) {
  // Audio sample a sits at a + pad of the padded signal; copy those in [begin, end) and zero
  // the rest.
  const std::int64_t size = end - begin;
  signal_.resize(static_cast<std::size_t>(size));
  const auto count = static_cast<std::int64_t>(audio.size());
  // first and last bound the audio samples landing in [begin, end), and lead is where first lands
  // in signal_. With pad 256, begin 0, end 1512 and 1000 samples: first 0, last 1000, lead 256,
  // and zeros in [0, 256) and [1256, 1512).
  const std::int64_t first = std::clamp<std::int64_t>(begin - pad, 0, count);
  const std::int64_t last = std::clamp<std::int64_t>(end - pad, first, count);
  const std::int64_t lead = std::clamp<std::int64_t>(first + pad - begin, 0, size);
  std::fill(signal_.begin(), signal_.begin() + lead, 0.0f);
  std::fill(signal_.begin() + std::clamp<std::int64_t>(last + pad - begin, lead, size), signal_.end(), 0.0f);
  // No audio falls in the range, so the signal is all zeros.
  if (first == last) return;
  float* out = signal_.data() + lead;
  if (!emphasise) {
    std::copy(audio.begin() + first, audio.begin() + last, out);
    return;
  }
  // In double: low frequencies come out as small differences of large samples.
  const double p = preemph_;
  std::int64_t a = first;
  // Only audio[0] uses lastAudioSample as its predecessor; any later first sample uses its real
  // predecessor in audio. With preemph 0.97 the output is audio[0] − 0.97·lastAudioSample.
  if (a == 0) {
    out[0] = static_cast<float>(audio[0] - static_cast<double>(lastAudioSample) * p);
    ++a;
  }
  for (; a < last; ++a) out[a - first] = static_cast<float>(audio[static_cast<std::size_t>(a)] - p * audio[static_cast<std::size_t>(a - 1)]);
}

void AudioMelSpectrogram::melFrame(const float* signal, std::int64_t length, std::int64_t start, int windowOffset,
                                   float* out, std::int64_t stride) {
  // Windowed samples go at windowOffset within the nFFT frame, in double. A frame starting past
  // the signal's end keeps count 0 and becomes all zeros.
  if (fftSetup_) {
    double* frame = fftSetup_->input.data();
    std::int64_t count = 0;
    if (start < length) {
      // A frame near the end is cut at the signal's length; the window samples it lacks count as
      // zeros.
      count = std::min<std::int64_t>(length - start, winLength_);
      const float* source = signal + start;
      double* target = frame + windowOffset;
      for (std::int64_t k = 0; k < count; ++k) {
        target[k] = static_cast<double>(source[k]) * hannWindow_[static_cast<std::size_t>(k)];
      }
    }
    // Zeros around the windowed samples only: they fill the rest of the frame.
    std::fill(frame, frame + windowOffset, 0.0);
    std::fill(frame + windowOffset + count, frame + nFFT_, 0.0);
    fftSetup_->power(powerSpec_.data());
  } else {
    std::fill(powerSpec_.begin(), powerSpec_.end(), 0.0f);
  }
  // One pass over the bins, each feeding its two bands, summed run by run in registers.
  float* energies = energies_.data();
  std::fill(energies_.begin(), energies_.end(), 0.0f);
  const float* power = powerSpec_.data();
  // Every bin in a run feeds the same two bands, so the weighted powers accumulate in two locals
  // and reach energies once per run.
  for (const auto& run : binRuns_) {
    float first = 0.0f, second = 0.0f;
    for (int k = run.firstBin; k < run.endBin; ++k) {
      first += firstWeights_[static_cast<std::size_t>(k)] * power[k];
      second += secondWeights_[static_cast<std::size_t>(k)] * power[k];
    }
    energies[run.firstBand] += first;
    energies[run.secondBand] += second;
  }
  // Weights beyond two per bin are added afterwards, one entry at a time.
  for (const auto& extra : extraWeights_) energies[extra.band] += extra.weight * power[extra.bin];
  logOfEnergies(out, stride);
}

namespace {

// ln(x) for positive, finite, normal x, within one unit in the last place, written so that
// the compiler vectorises a loop of it (a library call per value costs several times more):
// x = m 2^e with m in [sqrt(1/2), sqrt(2)), and ln(1 + f) by the minimax polynomial of the
// classic single-precision logarithm.
inline float logOfNormal(float x) {
  // Biasing the bits moves the exponent's step from m = 1 to m = sqrt(1/2).
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x) + (0x3f800000u - 0x3f3504f3u);
  // After the bias, the top bits give e plus 127. Putting the bias back under the mantissa bits
  // gives m in [sqrt(1/2), sqrt(2)), and subtracting 1 leaves f between about −0.29 and 0.41,
  // where the polynomial holds.
  const auto exponent = static_cast<float>(static_cast<std::int32_t>(bits >> 23) - 0x7f);
  const float m = std::bit_cast<float>((bits & 0x007fffffu) + 0x3f3504f3u) - 1.0f;
  const float z = m * m;
  float y = 7.0376836292e-2f;
  y = y * m - 1.1514610310e-1f;
  y = y * m + 1.1676998740e-1f;
  y = y * m - 1.2420140846e-1f;
  y = y * m + 1.4249322787e-1f;
  y = y * m - 1.6668057665e-1f;
  y = y * m + 2.0000714765e-1f;
  y = y * m - 2.4999993993e-1f;
  y = y * m + 3.3333331174e-1f;
  y = y * m * z;
  // ln 2 is carried as 0.693359375 minus 2.12194440e-4. The small correction joins y first; the
  // short leading part times a modest exponent is exact and is added last, which keeps e·ln 2
  // nearly free of rounding.
  y += -2.12194440e-4f * exponent;
  y += -0.5f * z;
  return m + y + 0.693359375f * exponent;
}

}  // namespace

void AudioMelSpectrogram::logOfEnergies(float* out, std::int64_t stride) {
  float* row = energies_.data();
  // Additive mode logs x + floor. Otherwise bands below the floor are raised to it, so the log is
  // of max(x, floor).
  if (logFloorMode_ == LogFloorMode::additive) {
    for (int j = 0; j < nMels_; ++j) row[j] += logFloor_;
  } else {
    for (int j = 0; j < nMels_; ++j) row[j] = row[j] < logFloor_ ? logFloor_ : row[j];
  }
  // Over the whole row at once; a row holding 0, a subnormal, an infinity or a NaN (no floor,
  // non-finite audio) takes the library's logarithm instead.
  std::uint32_t unusual = 0;
  // Subtracting the bits of the smallest normal float sends zero and subnormals around to huge
  // values. Infinities, NaNs and negatives land at or above 0x7f000000, so one unsigned comparison
  // per band flags all of them.
  for (int j = 0; j < nMels_; ++j) unusual |= std::bit_cast<std::uint32_t>(row[j]) - 0x00800000u >= 0x7f000000u;
  if (unusual != 0) {
    // One unusual band sends the whole row through std::log, which gives −infinity for 0 and NaN
    // for negatives.
    for (int j = 0; j < nMels_; ++j) out[j * stride] = std::log(row[j]);
    return;
  }
  if (stride == 1) {
    for (int j = 0; j < nMels_; ++j) out[j] = logOfNormal(row[j]);
    return;
  }
  // With a stride, the fast logs run in place over the contiguous row first, then are scattered to
  // the output.
  for (int j = 0; j < nMels_; ++j) row[j] = logOfNormal(row[j]);
  for (int j = 0; j < nMels_; ++j) out[j * stride] = row[j];
}

void AudioMelSpectrogram::framesInto(int frames, float* out, std::int64_t frameStride, std::int64_t bandStride) {
  // Frame i's window starts at i·hop + windowOffset in signal_. With nFFT 512, winLength 400 and
  // hop 160 the offset is 56, so frame 2 reads samples 376 to 775.
  const int windowOffset = (nFFT_ - winLength_) / 2;
  const auto length = static_cast<std::int64_t>(signal_.size());
  for (int i = 0; i < frames; ++i) {
    const std::int64_t start = static_cast<std::int64_t>(i) * hopLength_ + windowOffset;
    melFrame(signal_.data(), length, start, windowOffset, out + i * frameStride, bandStride);
  }
}

AudioMelSpectrogram::Result AudioMelSpectrogram::compute(std::span<const float> audio) {
  const auto count = static_cast<std::int64_t>(audio.size());
  // No padding here: 1600 samples with window 400 and hop 160 give 7 + 1 = 8 frames. Division
  // truncates toward zero, so audio up to hop − 1 samples short of a window still gives one frame;
  // only shorter audio returns empty.
  const std::int64_t frames = (count - winLength_) / hopLength_ + 1;
  if (frames <= 0) return {};
  Result result;
  result.melLength = static_cast<int>(frames);
  // One batch entry of nMels rows by frames columns. Each frame is computed into a column and
  // spread across the rows.
  auto& bands = result.mel.emplace_back(static_cast<std::size_t>(nMels_), std::vector<float>(static_cast<std::size_t>(frames)));
  std::vector<float> column(static_cast<std::size_t>(nMels_));
  for (std::int64_t i = 0; i < frames; ++i) {
    melFrame(audio.data(), count, i * hopLength_, 0, column.data(), 1);
    for (int j = 0; j < nMels_; ++j) bands[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = column[static_cast<std::size_t>(j)];
  }
  return result;
}

AudioMelSpectrogram::FrameCounts AudioMelSpectrogram::flatFrameCounts(std::int64_t sampleCount) const {
  // Centre padding adds nFFT/2 zeros at each end. 16000 samples with nFFT 512, window 400 and hop
  // 160 give 16112/160 → 100, plus 1, so 101 frames; the layout rounds that up to a multiple of
  // padTo.
  const std::int64_t frames = (sampleCount + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1;
  // Empty or too-short audio reports no frames and a one-frame layout.
  if (frames <= 0 || sampleCount <= 0) return {0, 1};
  return {frames, (frames + padTo_ - 1) / padTo_ * padTo_};
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
  const auto counts = flatFrameCounts(static_cast<std::int64_t>(audio.size()));
  // A band-major buffer of nMels × numFrames zeros, which computeFlatInto fills.
  FlatResult result{std::vector<float>(static_cast<std::size_t>(nMels_ * counts.numFrames), 0.0f),
                    static_cast<int>(counts.melLength), static_cast<int>(counts.numFrames)};
  computeFlatInto(audio, lastAudioSample, result.mel);
  return result;
}

AudioMelSpectrogram::FrameCounts AudioMelSpectrogram::computeFlatInto(std::span<const float> audio,
                                                                      float lastAudioSample, std::span<float> out) {
  const auto counts = flatFrameCounts(static_cast<std::int64_t>(audio.size()));
  const auto needed = static_cast<std::size_t>(nMels_ * counts.numFrames);
  if (out.size() < needed) {
    throw std::invalid_argument("mel output holds " + std::to_string(out.size()) + " values, " +
                                std::to_string(needed) + " needed");
  }
  // Zeroing first leaves the layout frames past melLength at 0 in every band.
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(needed), 0.0f);
  if (counts.melLength == 0) return counts;
  // Pre-emphasis is always requested here; with preemph_ at 0 it leaves the samples unchanged.
  padSignal(audio, nFFT_ / 2, lastAudioSample, true, 0, static_cast<std::int64_t>(audio.size()) + 2 * (nFFT_ / 2));
  // Frame stride 1 and band stride numFrames, so band j's row starts at j·numFrames.
  framesInto(static_cast<int>(counts.melLength), out.data(), 1, counts.numFrames);
  return counts;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount) {
  FlatResult result;
  computeFlatTransposed(audio, lastAudioSample, paddingMode, expectedFrameCount, result);
  return result;
}

void AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                                PaddingMode paddingMode, std::optional<int> expectedFrameCount,
                                                FlatResult& result) {
  const auto count = static_cast<std::int64_t>(audio.size());
  // Pre-padded audio gets no zeros added, so each frame needs a whole nFFT samples. Centred audio
  // is counted as in flatFrameCounts.
  const std::int64_t available = paddingMode == PaddingMode::prePadded
                                     ? std::max<std::int64_t>(0, (count - nFFT_) / hopLength_ + 1)
                                     : (count + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1;
  // An expected count overrides the computed one. Frames past the audio are still computed from
  // zeros, so their values come from the floor alone.
  const std::int64_t frames = expectedFrameCount ? *expectedFrameCount : available;
  if (frames <= 0 || audio.empty()) {
    // The empty result is one frame of nMels zeros with melLength 0.
    result.mel.assign(static_cast<std::size_t>(nMels_), 0.0f);
    result.melLength = 0;
    result.numFrames = 1;
    return;
  }
  const std::int64_t layout = (frames + padTo_ - 1) / padTo_ * padTo_;
  const int pad = paddingMode == PaddingMode::prePadded ? 0 : nFFT_ / 2;
  // Pre-emphasis runs only when preemph_ is non-zero.
  padSignal(audio, pad, lastAudioSample, preemph_ != 0.0f, 0, count + 2 * pad);
  // Every computed frame is written over; only the padding frames are zeroed.
  result.mel.resize(static_cast<std::size_t>(layout * nMels_));
  std::fill(result.mel.begin() + frames * nMels_, result.mel.end(), 0.0f);
  result.melLength = static_cast<int>(frames);
  result.numFrames = static_cast<int>(layout);
  // Frame-major: frame i's nMels values start at i·nMels.
  framesInto(static_cast<int>(frames), result.mel.data(), nMels_, 1);
}

void AudioMelSpectrogram::computeFramesTransposed(std::span<const float> audio, float lastAudioSample,
                                                  std::int64_t first, std::int64_t count, std::span<float> out) {
  // out must hold count frames of nMels values; with nMels 0 the check divides by 1 instead of
  // zero.
  if (first < 0 || count < 0 || static_cast<std::int64_t>(out.size()) / std::max(nMels_, 1) < count) {
    throw std::invalid_argument("mel frames [" + std::to_string(first) + ", +" + std::to_string(count) +
                                ") into " + std::to_string(out.size()) + " values");
  }
  if (count == 0) return;
  // Frame i's window covers padded samples [i x hop + offset, + winLength).
  const int windowOffset = (nFFT_ - winLength_) / 2;
  const std::int64_t begin = first * hopLength_ + windowOffset;
  // Only the padded samples these frames' windows cover are built. For first 10, count 3, hop 160,
  // offset 56 and window 400, that range is [1656, 2376).
  const std::int64_t end = (first + count - 1) * hopLength_ + windowOffset + winLength_;
  padSignal(audio, nFFT_ / 2, lastAudioSample, preemph_ != 0.0f, begin, end);
  const auto length = static_cast<std::int64_t>(signal_.size());
  for (std::int64_t i = 0; i < count; ++i) {
    // signal_ starts at frame first's window, so frame i starts at i·hop within it. Each frame
    // reads the same padded samples, with the same pre-emphasis predecessors, as in a full centred
    // computation.
    melFrame(signal_.data(), length, i * hopLength_, windowOffset, out.data() + i * nMels_, 1);
  }
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample) {
  // Centre padding, and as many frames as the audio yields.
  return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center, std::nullopt);
}

}  // namespace quenvox
