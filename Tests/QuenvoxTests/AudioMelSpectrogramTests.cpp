/*
 * Tests the log-mel transform by checking each output layout against a slow double-precision
 * recomputation and against the other layouts, which must agree bit for bit. The remaining tests
 * cover frame counts under each padding mode, padded and empty results, the log floor, computing
 * any range of frames, pre-emphasis carried from an earlier sample, window and filterbank shapes,
 * rejected configurations, NaN staying local, and writing into caller memory without allocating.
 */
#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

#include "Support/AllocationCounting.hpp"

namespace {

using quenvox::AudioMelSpectrogram;
using Padding = AudioMelSpectrogram::PaddingMode;

// The same floor the reference adds before the logarithm; any frame with zero power in a
// default-configured transform must come out exactly as this.
const float kLogOfFloor = std::log(5.9604645e-8f);  // -16.635532

// A 0.3-amplitude 440 Hz tone at 16000 Hz plus Gaussian noise; the fixed seed makes each run
// identical, and tests pass other seeds to get different noise.
std::vector<float> speechLike(std::size_t count, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 16000)) + noise(random);
  }
  return samples;
}

// The log-mel of every frame computed the plain way in double precision: pre-emphasis, padding,
// a windowed frame, a direct DFT, the filterbank product and the logarithm. Frame-major.
std::vector<double> reference(const AudioMelSpectrogram& mel, const std::vector<float>& audio, float lastSample,
                              double preemph, bool center, int frames, int nMels) {
  const int nFFT = mel.nFFT(), hop = mel.hopLength(), win = mel.winLength();
  // Centring pads nFFT / 2 zeros on each side, e.g. 256 for the default 512.
  const int pad = center ? nFFT / 2 : 0;
  std::vector<double> signal(audio.size() + 2 * static_cast<std::size_t>(pad), 0.0);
  for (std::size_t k = 0; k < audio.size(); ++k) {
    // The first sample is pre-emphasised against lastSample, the sample before this chunk, rather
    // than against zero.
    const double previous = k == 0 ? lastSample : audio[k - 1];
    signal[pad + k] = audio[k] - preemph * previous;
  }
  const auto& window = mel.getHannWindow();
  const auto& bank = mel.getFilterbank();
  // With centring the window sits in the middle of the transform frame: (512 - 400) / 2 = 56;
  // without it the window starts the frame.
  const int bins = nFFT / 2 + 1, offset = center ? (nFFT - win) / 2 : 0;
  std::vector<double> result;
  std::vector<double> frame(static_cast<std::size_t>(nFFT));
  for (int i = 0; i < frames; ++i) {
    std::fill(frame.begin(), frame.end(), 0.0);
    for (int k = 0; k < win; ++k) {
      const std::size_t at = static_cast<std::size_t>(i) * hop + (center ? offset : 0) + k;
      // Reads past the padded signal are skipped, so those taps stay zero and trailing frames can
      // still be built.
      if (at < signal.size()) frame[static_cast<std::size_t>(offset + k)] = signal[at] * window[static_cast<std::size_t>(k)];
    }
    std::vector<double> power(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k) {
      double re = 0, im = 0;
      for (int n = 0; n < nFFT; ++n) {
        // A direct DFT costs nFFT multiplications per bin; slow, but it shares no code with the
        // transform under test.
        const double angle = -2 * std::numbers::pi * k * n / nFFT;
        re += frame[static_cast<std::size_t>(n)] * std::cos(angle);
        im += frame[static_cast<std::size_t>(n)] * std::sin(angle);
      }
      power[static_cast<std::size_t>(k)] = re * re + im * im;
    }
    for (int j = 0; j < nMels; ++j) {
      double energy = 0;
      for (int k = 0; k < bins; ++k) energy += bank[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)] * power[static_cast<std::size_t>(k)];
      result.push_back(std::log(energy + 5.9604645e-8));
    }
  }
  return result;
}

// Walks only expected's length, so values must hold at least that many entries.
double worstDifference(const std::vector<float>& values, const std::vector<double>& expected) {
  double worst = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(values[i] - expected[i]));
  return worst;
}

TEST(AudioMelSpectrogram, MatchesADoublePrecisionReference) {
  AudioMelSpectrogram mel;
  const auto audio = speechLike(8000);
  const auto flat = mel.computeFlatTransposed(audio, 0.1f);
  // 8000 centred samples give 8000 / 160 + 1 = 51 frames; the reference is given 0.97, the default
  // pre-emphasis.
  ASSERT_EQ(flat.melLength, 51);
  EXPECT_LT(worstDifference(flat.mel, reference(mel, audio, 0.1f, 0.97f, true, 51, 128)), 1e-4);

  // The band-major form holds the same values.
  const auto bands = mel.computeFlat(audio, 0.1f);
  ASSERT_EQ(bands.numFrames, 51);
  for (int i = 0; i < 51; ++i) {
    // Band-major index j * frames + i must equal frame-major i * 128 + j exactly, not just
    // closely.
    for (int j = 0; j < 128; ++j) ASSERT_EQ(bands.mel[static_cast<std::size_t>(j * 51 + i)], flat.mel[static_cast<std::size_t>(i * 128 + j)]);
  }

  // The nested form: no padding, no pre-emphasis, the window at the start of each frame.
  const auto nested = mel.compute(audio);
  ASSERT_EQ(nested.melLength, 48);
  std::vector<float> frameMajor;
  for (int i = 0; i < 48; ++i) {
    for (int j = 0; j < 128; ++j) frameMajor.push_back(nested.mel[0][static_cast<std::size_t>(j)][static_cast<std::size_t>(i)]);
  }
  EXPECT_LT(worstDifference(frameMajor, reference(mel, audio, 0, 0, false, 48, 128)), 1e-4);
}

TEST(AudioMelSpectrogram, OddTransformLengthsUseTheComplexTransform) {
  // nFFT 401 is odd; the frame count is (4000 - 401) / 100 + 1 = 36.
  AudioMelSpectrogram mel({.nMels = 40, .nFFT = 401, .hopLength = 100});
  const auto audio = speechLike(4000, 3);
  const auto flat = mel.computeFlatTransposed(audio, 0.0f, Padding::prePadded, std::nullopt);
  ASSERT_EQ(flat.melLength, (4000 - 401) / 100 + 1);
  EXPECT_LT(worstDifference(flat.mel, reference(mel, audio, 0.0f, 0.97f, false, flat.melLength, 40)), 1e-4);
}

TEST(AudioMelSpectrogram, FrameCountsAndPadding) {
  // padTo rounds the frame count up to a multiple of 16: 101 real frames become 112.
  AudioMelSpectrogram padded({.padTo = 16});
  const auto second = speechLike(16000);
  const auto transposed = padded.computeFlatTransposed(second, 0);
  EXPECT_EQ(transposed.melLength, 101);
  EXPECT_EQ(transposed.numFrames, 112);
  EXPECT_EQ(transposed.mel.size(), 112u * 128);
  // Padding frames are zeros, not the log of the floor.
  EXPECT_TRUE(std::all_of(transposed.mel.begin() + 101 * 128, transposed.mel.end(), [](float v) { return v == 0; }));
  const auto bands = padded.computeFlat(second, 0);
  EXPECT_EQ(bands.numFrames, 112);
  // In band-major form each band's row is numFrames (112) long, so frame 100 of band 5 sits at 5 *
  // 112 + 100.
  EXPECT_EQ(bands.mel[5 * 112 + 100], transposed.mel[100 * 128 + 5]);
  EXPECT_EQ(bands.mel[5 * 112 + 101], 0.0f);

  AudioMelSpectrogram mel;
  const struct {
    std::size_t samples;
    int frames;
  } prePadded[] = {{16000, 97}, {500, 1}, {512, 1}, {672, 2}, {300, 0}};
  for (const auto& c : prePadded) {
    const auto result = mel.computeFlatTransposed(speechLike(c.samples), 0, Padding::prePadded, std::nullopt);
    EXPECT_EQ(result.melLength, c.frames) << c.samples;
    if (c.frames == 0) {
      // A result with no real frames still holds one all-zero frame, so the flat output is never
      // empty.
      EXPECT_EQ(result.numFrames, 1);
      EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
    }
  }
  for (auto mode : {Padding::center, Padding::prePadded}) {
    // Even with 5 frames asked for, empty audio reports no frames and a single zero frame.
    const auto empty = mel.computeFlatTransposed({}, 0, mode, 5);
    EXPECT_EQ(empty.melLength, 0);
    EXPECT_EQ(empty.numFrames, 1);
    EXPECT_EQ(empty.mel, std::vector<float>(128, 0.0f));
  }
  EXPECT_EQ(mel.computeFlat({}, 0).melLength, 0);
  // The nested form returns an empty mel, not a zero frame, when no frame fits.
  EXPECT_EQ(mel.compute(speechLike(399)).melLength, 1);
  EXPECT_TRUE(mel.compute(speechLike(239)).mel.empty());
  EXPECT_EQ(mel.compute(speechLike(239)).melLength, 0);
}

TEST(AudioMelSpectrogram, FramesPastTheSignalHoldTheLogOfTheFloor) {
  AudioMelSpectrogram mel;
  const auto result = mel.computeFlatTransposed(speechLike(1600), 0, Padding::center, 40);
  EXPECT_EQ(result.melLength, 40);
  // Frame i starts at i x 160 + 56 in the padded signal of 1600 + 512 samples.
  for (int i = 14; i < 40; ++i) {
    for (int j = 0; j < 128; ++j) ASSERT_FLOAT_EQ(result.mel[static_cast<std::size_t>(i * 128 + j)], kLogOfFloor) << i;
  }
  EXPECT_NEAR(kLogOfFloor, -16.635532f, 1e-5);

  AudioMelSpectrogram clamped({.logFloor = 1e-5f, .logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped});
  const auto silence = clamped.computeFlatTransposed(std::vector<float>(4000, 0.0f), 0);
  // In clamped mode an all-zero input gives exactly log(1e-5) in every cell.
  EXPECT_TRUE(std::all_of(silence.mel.begin(), silence.mel.end(), [](float v) { return v == std::log(1e-5f); }));
  // Without a floor silence has no logarithm but minus infinity.
  AudioMelSpectrogram unfloored({.logFloor = 0.0f});
  const auto none = unfloored.computeFlatTransposed(std::vector<float>(4000, 0.0f), 0);
  EXPECT_TRUE(std::all_of(none.mel.begin(), none.mel.end(), [](float v) { return std::isinf(v) && v < 0; }));
}

TEST(AudioMelSpectrogram, AnyRangeOfFramesEqualsTheWholeComputation) {
  AudioMelSpectrogram mel;
  const auto audio = speechLike(4000, 5);
  const auto whole = mel.computeFlatTransposed(audio, 0.3f, Padding::center, 30);  // 26 frames reach the audio
  struct Case {
    std::int64_t first, count;
  };
  for (const auto& c : {Case{0, 30}, Case{0, 1}, Case{1, 2}, Case{7, 5}, Case{24, 6}, Case{29, 1}, Case{12, 0}}) {
    SCOPED_TRACE(c.first);
    // One spare frame of 9s past the range shows the call writes no further than first + count
    // frames.
    std::vector<float> frames(static_cast<std::size_t>(c.count * 128) + 128, 9.0f);
    mel.computeFramesTransposed(audio, 0.3f, c.first, c.count, frames);
    const auto expected = whole.mel.begin() + c.first * 128;
    EXPECT_TRUE(std::equal(expected, expected + c.count * 128, frames.begin()));
    EXPECT_EQ(frames.back(), 9.0f);  // nothing past the range
  }
  std::vector<float> small(128 * 2);
  // Three frames do not fit a two-frame buffer, and a negative first frame is refused too.
  EXPECT_THROW(mel.computeFramesTransposed(audio, 0.0f, 0, 3, small), std::invalid_argument);
  EXPECT_THROW(mel.computeFramesTransposed(audio, 0.0f, -1, 1, small), std::invalid_argument);
}

TEST(AudioMelSpectrogram, PreEmphasisCarriesTheLastSample) {
  AudioMelSpectrogram plain({.preemph = 0.0f});
  const auto audio = speechLike(3200);
  // With pre-emphasis off the carried sample is never used, so opposite values give identical
  // output.
  EXPECT_EQ(plain.computeFlatTransposed(audio, 0.9f).mel, plain.computeFlatTransposed(audio, -0.9f).mel);
  EXPECT_EQ(plain.computeFlat(audio, 0.9f).mel, plain.computeFlat(audio, -0.9f).mel);

  AudioMelSpectrogram mel;
  EXPECT_NE(mel.computeFlatTransposed(audio, 0.9f).mel, mel.computeFlatTransposed(audio, -0.9f).mel);
  // Frames that do not reach the first sample do not depend on it.
  const auto a = mel.computeFlatTransposed(audio, 0.9f), b = mel.computeFlatTransposed(audio, -0.9f);
  // Frame 5 starts at 5 x 160 + 56 = 856 in the padded signal, well past the first audio sample at
  // 256.
  EXPECT_TRUE(std::equal(a.mel.begin() + 5 * 128, a.mel.end(), b.mel.begin() + 5 * 128));
}

TEST(AudioMelSpectrogram, WindowAndFilterbank) {
  AudioMelSpectrogram mel;
  const auto& window = mel.getHannWindow();
  ASSERT_EQ(window.size(), 400u);
  // The default window is symmetric: zero at both ends, largest at 199, with 200 equal to it.
  EXPECT_EQ(window[0], 0.0f);
  EXPECT_NEAR(window[399], 0.0f, 1e-6);
  EXPECT_EQ(std::max_element(window.begin(), window.end()) - window.begin(), 199);
  EXPECT_NEAR(window[199], window[200], 1e-6);
  AudioMelSpectrogram periodic({.windowPeriodic = true});
  // A periodic 400-point window peaks at exactly 1 at index 200.
  EXPECT_EQ(periodic.getHannWindow()[200], 1.0f);
  AudioMelSpectrogram single({.nMels = 8, .nFFT = 16, .hopLength = 4, .winLength = 1});
  EXPECT_EQ(single.getHannWindow(), std::vector<float>{1.0f});

  const auto& bank = mel.getFilterbank();
  ASSERT_EQ(bank.size(), 128u);
  ASSERT_EQ(bank[0].size(), 257u);
  // The lowest band has weight only at bin 1.
  for (std::size_t k = 0; k < 257; ++k) {
    if (k != 1) {
      EXPECT_EQ(bank[0][k], 0.0f) << k;
    }
  }
  EXPECT_NEAR(bank[0][1], 0.02838f, 5e-5);
  EXPECT_GT(bank[1][1], 0.0f);
  EXPECT_GT(bank[1][2], 0.0f);
  EXPECT_EQ(bank[1][3], 0.0f);
  // No band of the 128 over 257 bins is left without a positive weight.
  for (const auto& band : bank) EXPECT_TRUE(std::any_of(band.begin(), band.end(), [](float w) { return w > 0; }));
  EXPECT_EQ(mel.nFFT(), 512);
  EXPECT_EQ(mel.hopLength(), 160);
  EXPECT_EQ(mel.winLength(), 400);
}

TEST(AudioMelSpectrogram, RefusesImpossibleParameters) {
  for (const AudioMelSpectrogram::Configuration impossible :
       {AudioMelSpectrogram::Configuration{.hopLength = 0}, AudioMelSpectrogram::Configuration{.nFFT = 256},
        AudioMelSpectrogram::Configuration{.sampleRate = 0}, AudioMelSpectrogram::Configuration{.nMels = -1}}) {
    EXPECT_THROW(AudioMelSpectrogram{impossible}, std::invalid_argument);
  }
  // No transform length at all: every power is 0, every value the log of the floor.
  AudioMelSpectrogram none({.nMels = 4, .nFFT = 0, .winLength = 0});
  const auto result = none.computeFlatTransposed(speechLike(800), 0);
  EXPECT_TRUE(std::all_of(result.mel.begin(), result.mel.end(), [](float v) { return v == kLogOfFloor; }));
}

TEST(AudioMelSpectrogram, NonFiniteSamplesGiveNonFiniteFramesOnly) {
  AudioMelSpectrogram mel;
  auto audio = speechLike(8000);
  // A NaN at sample 4000 must reach only the frames whose windows cover it.
  audio[4000] = std::nanf("");
  const auto result = mel.computeFlatTransposed(audio, 0);
  EXPECT_TRUE(std::isfinite(result.mel[0]));
  EXPECT_TRUE(std::isnan(result.mel[25 * 128]));  // the frame centred on sample 4000
  EXPECT_TRUE(std::isfinite(result.mel[50 * 128]));
}

}  // namespace

namespace {

TEST(AudioMelSpectrogram, FlatIntoCallerMemoryAllocatesNothingForASteadyChunk) {
  AudioMelSpectrogram mel;
  const auto audio = speechLike(2560);
  const auto expected = mel.computeFlat(audio, 0.1f);
  // 2560 samples centred give 2560 / 160 + 1 = 17 frames.
  const auto counts = mel.flatFrameCounts(2560);
  EXPECT_EQ(counts.melLength, expected.melLength);
  EXPECT_EQ(counts.numFrames, 17);
  // Prefilled with 5 so the comparison proves every value was written.
  std::vector<float> out(128 * 17, 5.0f);
  mel.computeFlatInto(audio, 0.1f, out);
  EXPECT_EQ(out, expected.mel);

  // Measured on a second call, so anything the first call set up once is not counted.
  const auto before = testsupport::allocationCount();
  mel.computeFlatInto(audio, 0.1f, out);
  EXPECT_EQ(testsupport::allocationCount(), before);

  // A 16-frame buffer is one frame short of the 17 needed.
  std::vector<float> small(128 * 16);
  EXPECT_THROW(mel.computeFlatInto(audio, 0.1f, small), std::invalid_argument);
  std::vector<float> empty(128, 3.0f);
  // Empty input still writes one zero frame into the buffer and reports no real frames.
  EXPECT_EQ(mel.computeFlatInto({}, 0.0f, empty).melLength, 0);
  EXPECT_EQ(empty, std::vector<float>(128, 0.0f));
}

}  // namespace
