/*
 * Tests the Cohere log-mel front end against a slow double-precision reference. The reference
 * applies pre-emphasis, centre padding, a 400-sample Hann window centred in a 512-point direct
 * DFT, a Slaney-scaled triangular filter bank, log with a guard, and per-band mean and variance
 * normalisation over the valid frames. Other tests pin the transform size, window placement, frame
 * counts, zeroed padding frames, pre-emphasis equivalence, filter area, pad-or-truncate to the
 * encoder length, and the settings the constructor refuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Quenvox/ASR/Cohere/CohereAsrError.hpp"
#include "Quenvox/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace {

using Config = CohereMelSpectrogram::Config;

// Defaults are 400-sample windows, a 160-sample hop at 16 kHz and 128 bands. Tests vary only the
// window length and band count.
Config cohereMelConfig(std::int64_t winLength = 400, std::int64_t nMels = 128) {
  return {.sampleRate = 16000, .winLength = winLength, .hopLength = 160, .nMels = nMels, .fMin = 0, .fMax = 8000,
          .preemph = 0.97f, .magPower = 2, .logZeroGuard = 5.9604645e-8f, .cmvnEpsilon = 1e-5f};
}

// Two tones plus a chirp-like cosine term in i², so the bands carry varied energy and the
// normalisation has something to scale.
std::vector<float> cohereMelSignal(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    // The 0.37·i² phase gives a term whose frequency rises with i, which spreads energy beyond the
    // two tones.
    samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t) +
                                    0.2 * std::sin(2 * std::numbers::pi * 3100 * t + 0.3) + 0.05 * std::cos(0.37 * i * i));
  }
  return samples;
}

// The same features by the textbook formulas in double precision: a direct DFT per frame and
// the Slaney filter bank computed anew.
std::vector<std::vector<double>> cohereReferenceMel(const std::vector<float>& x, const Config& c) {
  // The reference fixes nFFT at 512, the hop at 160 and the rate at 16 kHz, so it is valid only
  // for window lengths that round up to 512.
  const int nFFT = 512;
  const int bins = nFFT / 2 + 1;
  const auto n = static_cast<int>(x.size());
  std::vector<double> y(x.begin(), x.end());
  // Runs downward so each step reads the unemphasised x[i-1]. y[0] keeps x[0].
  for (int i = n - 1; i >= 1; --i) y[i] = x[i] - c.preemph * static_cast<double>(x[i - 1]);
  std::vector<double> padded(n + nFFT, 0.0);
  // Centre padding: nFFT/2 zeros before the signal and as many after, so frame t is centred on
  // sample t·160.
  std::copy(y.begin(), y.end(), padded.begin() + nFFT / 2);
  std::vector<double> window(nFFT, 0.0);
  const int w = static_cast<int>(c.winLength);
  // A symmetric Hann window (denominator w-1) placed at offset (512-400)/2 = 56.
  for (int i = 0; i < w; ++i) window[(nFFT - w) / 2 + i] = 0.5 * (1 - std::cos(2 * std::numbers::pi * i / (w - 1)));
  // Slaney mel scale: linear at 3/200 mel per hertz up to 1 kHz (15 mel), logarithmic above it. hz
  // is its inverse.
  const auto mel = [](double f) { return f < 1000 ? f * 3 / 200 : 15 + std::log(f / 1000) / (std::log(6.4) / 27); };
  const auto hz = [](double m) { return m >= 15 ? 1000 * std::exp((m - 15) * std::log(6.4) / 27) : m * 200 / 3; };
  // One frame more than the valid count: 1700 samples give 11 frames, of which 10 are valid.
  const int frames = n / 160 + 1;
  const int valid = n / 160;
  std::vector<std::vector<double>> out(c.nMels, std::vector<double>(frames, 0.0));
  for (int t = 0; t < frames; ++t) {
    std::vector<double> power(bins);
    for (int k = 0; k < bins; ++k) {
      double re = 0, im = 0;
      for (int i = 0; i < nFFT; ++i) {
        const double v = padded[t * 160 + i] * window[i];
        re += v * std::cos(2 * std::numbers::pi * k * i / nFFT);
        im -= v * std::sin(2 * std::numbers::pi * k * i / nFFT);
      }
      power[k] = re * re + im * im;
    }
    for (int j = 0; j < c.nMels; ++j) {
      // The band edges split the mel range evenly into nMels + 1 steps; band j spans steps j to
      // j+2 with its peak at j+1.
      const double step = (mel(c.fMax) - mel(c.fMin)) / (c.nMels + 1);
      const double lower = hz(mel(c.fMin) + j * step), centre = hz(mel(c.fMin) + (j + 1) * step),
                   upper = hz(mel(c.fMin) + (j + 2) * step);
      double energy = 0;
      for (int k = 0; k < bins; ++k) {
        const double f = 16000.0 * k / nFFT;
        if (f < lower || f > upper) continue;
        const double weight = f <= centre ? (f - lower) / (centre - lower) : (upper - f) / (upper - centre);
        // Slaney normalisation scales each triangle by 2 / (upper - lower) hertz, so wide high
        // bands are not favoured.
        energy += weight * 2 / (upper - lower) * power[k];
      }
      // The guard keeps log finite for silent bins, where energy is 0.
      out[j][t] = std::log(c.logZeroGuard + energy);
    }
  }
  for (auto& band : out) {
    // Normalisation needs at least two valid frames, because it uses the sample deviation (divided
    // by valid - 1). With one frame the raw log-mel stays.
    if (valid > 1) {
      double mean = 0;
      for (int t = 0; t < valid; ++t) mean += band[t] / valid;
      double sum = 0;
      for (int t = 0; t < valid; ++t) sum += (band[t] - mean) * (band[t] - mean);
      // The epsilon is added to the deviation, not the variance, so a constant band divides 0 by
      // epsilon and gives 0.
      const double spread = std::sqrt(sum / (valid - 1));
      for (int t = 0; t < valid; ++t) band[t] = (band[t] - mean) / (spread + c.cmvnEpsilon);
    }
    // Frames from the valid count on are zeroed, which includes the extra frame centre padding
    // adds.
    for (int t = std::max(valid, 0); t < frames; ++t) band[t] = 0;
  }
  return out;
}

// The transform size is the smallest power of two not below the window length: 3 gives 4, 400
// gives 512, 513 gives 1024.
TEST(CohereMelSpectrogramTest, TransformSizeAndCentredSymmetricWindow) {
  // Each pair is a window length and the transform size it must give; four bands keep construction
  // cheap.
  const std::pair<std::int64_t, std::int64_t> sizes[] = {{2, 2}, {3, 4}, {257, 512}, {400, 512}, {512, 512}, {513, 1024}};
  for (const auto& [w, n] : sizes) EXPECT_EQ(CohereMelSpectrogram(cohereMelConfig(w, 4)).nFFT(), n) << w;

  const CohereMelSpectrogram mel(cohereMelConfig(400));
  const auto& window = mel.paddedWindow();
  ASSERT_EQ(window.size(), 512u);
  for (std::size_t i = 0; i < 512; ++i) {
    // The 400-tap window occupies 56..455 of 512. Outside it must be exactly zero, and inside it
    // mirrors as window[i] == window[511 - i].
    if (i < 56 || i > 455) {
      EXPECT_EQ(window[i], 0.0f) << i;
    } else {
      // Exact zeros at both ends follow from the w-1 denominator, hence the strict positivity only
      // strictly inside.
      EXPECT_NEAR(window[i], window[56 + 455 - i], 1e-6f) << i;
      if (i > 56 && i < 455) {
        EXPECT_GT(window[i], 0.0f) << i;
      }
    }
  }
  // Index 256 is tap 200 of the window, checked against the Hann formula with denominator 399.
  EXPECT_FLOAT_EQ(window[56 + 200], 0.5f * (1 - std::cos(6.2831855f * 200 / 399)));
}

// 40 bands keep the O(frames × 512 × 257) reference DFT quick. The tolerance 2e-3 is in normalised
// log units.
TEST(CohereMelSpectrogramTest, MatchesADirectDftReference) {
  const Config config = cohereMelConfig(400, 40);
  const CohereMelSpectrogram mel(config);
  const auto audio = cohereMelSignal(1700);
  const auto output = mel.compute(audio);
  const auto reference = cohereReferenceMel(audio, config);
  // 1700 / 160 = 10 valid frames, plus the centre-padding frame gives 11 columns.
  ASSERT_EQ(output.validFrames, 10);
  ASSERT_EQ(output.mel.size(), 40u);
  for (std::size_t j = 0; j < 40; ++j) {
    ASSERT_EQ(output.mel[j].size(), 11u);
    for (std::size_t t = 0; t < 11; ++t) EXPECT_NEAR(output.mel[j][t], reference[j][t], 2e-3) << j << "," << t;
  }
}

// Frames are samples / 160 + 1 and valid frames samples / 160: 159 samples give 1 frame and 0
// valid, and 560000 give 3501 and 3500.
TEST(CohereMelSpectrogramTest, FrameCountsAndNormalisationByValidFrames) {
  const Config config = cohereMelConfig();
  const CohereMelSpectrogram mel(config);
  struct Case {
    std::size_t samples;
    std::int64_t frames;
    std::int64_t valid;
  };
  // The 560000-sample case is the encoder's full 35 s window, where the valid count equals the
  // encoder's fixed 3500 columns.
  for (const Case& c : {Case{0, 1, 0}, Case{159, 1, 0}, Case{160, 2, 1}, Case{320, 3, 2}, Case{560000, 3501, 3500}}) {
    SCOPED_TRACE(c.samples);
    const auto audio = cohereMelSignal(c.samples);
    const auto output = mel.compute(audio);
    EXPECT_EQ(output.validFrames, c.valid);
    EXPECT_EQ(mel.validFrameCount(static_cast<std::int64_t>(c.samples)), c.valid);
    ASSERT_EQ(output.mel.size(), 128u);
    for (const auto& band : output.mel) {
      ASSERT_EQ(static_cast<std::int64_t>(band.size()), c.frames);
      for (std::int64_t t = c.valid; t < c.frames; ++t) ASSERT_EQ(band[t], 0.0f);
    }
    // Only the short cases are compared, every ninth band, because the reference is a direct DFT.
    // 160 samples have one valid frame, so this also covers the unnormalised path.
    if (c.samples == 160 || c.samples == 320) {
      const auto reference = cohereReferenceMel(audio, config);
      for (std::size_t j = 0; j < 128; j += 9) {
        for (std::int64_t t = 0; t < c.valid; ++t) EXPECT_NEAR(output.mel[j][t], reference[j][t], 2e-3) << j;
      }
    }
  }
  // A negative sample count clamps to zero valid frames.
  EXPECT_EQ(mel.validFrameCount(-5), 0);
}

// A silent band is constant at log(guard), so mean removal gives exactly 0 everywhere.
TEST(CohereMelSpectrogramTest, SilenceNormalisesToZeroAndPreemphasisRules) {
  const CohereMelSpectrogram mel(cohereMelConfig());
  // 800 zeros give 5 valid frames, enough for the normalisation path to run.
  for (const auto& band : mel.compute(std::vector<float>(800, 0.0f)).mel) {
    for (const float value : band) EXPECT_EQ(value, 0.0f);
  }

  // Pre-emphasis applied by hand equals pre-emphasis by the front end.
  Config plain = cohereMelConfig();
  plain.preemph = 0;
  const CohereMelSpectrogram withoutPreemphasis(plain);
  const auto audio = cohereMelSignal(960);
  std::vector<float> emphasised(audio);
  // i is unsigned, so the loop stops at 1, as in the front end: the first sample is never
  // emphasised.
  for (std::size_t i = audio.size() - 1; i >= 1; --i) emphasised[i] = audio[i] - 0.97f * audio[i - 1];
  const auto a = mel.compute(audio).mel;
  const auto b = withoutPreemphasis.compute(emphasised).mel;
  for (std::size_t j = 0; j < 128; ++j) {
    for (std::size_t t = 0; t < a[j].size(); ++t) EXPECT_NEAR(a[j][t], b[j][t], 1e-4) << j << "," << t;
  }
  // A single sample is left as it is.
  EXPECT_EQ(mel.compute({0.25f}).mel, withoutPreemphasis.compute({0.25f}).mel);
}

// 128 rows of 257 bins, one per rfft bin of a 512-point transform, with no negative weights.
TEST(CohereMelSpectrogramTest, FilterBankRowsHaveUnitAreaInMel) {
  const auto filter = CohereMelSpectrogram::slaneyMelFilter(16000, 512, 128, 0, 8000);
  ASSERT_EQ(filter.size(), 128u);
  for (const auto& row : filter) {
    ASSERT_EQ(row.size(), 257u);
    for (const float weight : row) EXPECT_GE(weight, 0.0f);
  }
  // Band 60 lies above 1 kHz, where the bins are denser than the bands: its triangle of
  // height 2 / width integrates to about 1 over hertz.
  double area = 0;
  // Each bin spans 16000 / 512 = 31.25 Hz, so summing weight × bin width approximates the area
  // over hertz.
  for (const float weight : filter[60]) area += weight * 16000.0 / 512.0;
  EXPECT_NEAR(area, 1.0, 0.05);
}

// Each row is made exactly `fixed` columns long and the feature length becomes the valid count
// clamped to 0..fixed. 3501 columns are cut to 3500, and 2000 columns with 1999 valid are
// zero-padded to 3500 with length 1999.
TEST(CohereMelSpectrogramTest, PadOrTruncateToTheEncoderLength) {
  struct Case {
    std::size_t columns;
    std::int64_t valid;
    std::int64_t fixed;
    std::size_t resultColumns;
    std::int64_t featureLength;
  };
  // A negative fixed length gives empty rows and length 0.
  for (const Case& c : {Case{3501, 3500, 3500, 3500, 3500}, Case{2000, 1999, 3500, 3500, 1999}, Case{5, 5, 5, 5, 5},
                        Case{4, 4, -2, 0, 0}}) {
    std::vector<std::vector<float>> rows(3, std::vector<float>(c.columns, 1.0f));
    const auto [mel, featureLength] = CohereMelSpectrogram::padOrTruncate(rows, c.valid, c.fixed);
    EXPECT_EQ(featureLength, c.featureLength);
    for (const auto& row : mel) {
      ASSERT_EQ(row.size(), c.resultColumns);
      // Only appended columns are zero: column 1999 of the 2000 stays 1.0, since padOrTruncate
      // does not re-zero columns past the valid count.
      for (std::size_t t = 0; t < row.size(); ++t) EXPECT_EQ(row[t], t < c.columns ? 1.0f : 0.0f);
    }
  }
  // With no rows the feature length is 0 even though ten frames are claimed valid.
  EXPECT_EQ(CohereMelSpectrogram::padOrTruncate({}, 10, 3500).second, 0);
}

// Each refused setting must raise invalidInput from the constructor.
TEST(CohereMelSpectrogramTest, RefusesSettingsWithoutATransformOrHop) {
  Config noHop = cohereMelConfig();
  noHop.hopLength = 0;
  Config oneSample = cohereMelConfig(1);
  Config notFinite = cohereMelConfig();
  notFinite.logZeroGuard = NAN;
  // The settings refused are no hop, a one- or zero-sample window, and a NaN log guard.
  for (const Config& config : {noHop, oneSample, cohereMelConfig(0), notFinite}) {
    EXPECT_EQ(testsupport::expectError<CohereAsrError>([&] { CohereMelSpectrogram mel(config); },
                                                        &CohereAsrError::kind),
              CohereAsrError::Kind::invalidInput);
  }
  // A one-sample window fails at transform setup, and the message names the size.
  EXPECT_EQ(testsupport::expectError<CohereAsrError>([&] { CohereMelSpectrogram mel(oneSample); },
                                                      &CohereAsrError::message),
            "FFT setup failed for n=1");
}

}  // namespace
}  // namespace quenvox
