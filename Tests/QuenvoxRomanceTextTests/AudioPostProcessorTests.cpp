/*
 * Checks the shared TTS audio post-processing filters: a first-order high-pass (removeRumble), a
 * high-shelf cut (deEss) and a first-order low-pass (smoothHighFrequencies). The helpers rebuild
 * each filter's coefficient, so expected outputs can be traced step by step. The post-processing
 * chain runs the high-pass, then the de-esser only for a negative finite gain, then the optional
 * smoothing. Invalid rates or cutoffs leave audio untouched. The NeMo normalizer is checked to
 * report itself unavailable and pass text through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Quenvox/TTS/Shared/AudioPostProcessor.hpp"
#include "Quenvox/TTS/Shared/NemoTextNormalizer.hpp"

namespace {

namespace APP = quenvox::AudioPostProcessor;

// 2π rounded to float precision, the same constant the coefficients below use.
constexpr float audioTwoPi = 6.283185f;

// RC / (RC + dt) with RC = 1 / (2π cutoff). For 16000 Hz and 80 Hz this is about 0.00199 /
// 0.00205, roughly 0.97.
float audioHighPassAlpha(float rate, float cutoff) {
  const float rc = 1.0f / (audioTwoPi * cutoff), dt = 1.0f / rate;
  return rc / (rc + dt);
}
// dt / (dt + RC). For 24000 Hz and 10000 Hz, dt is about 4.17e-5 and RC about 1.59e-5, giving
// roughly 0.72.
float audioLowPassAlpha(float rate, float cutoff) {
  const float rc = 1.0f / (audioTwoPi * cutoff), dt = 1.0f / rate;
  return dt / (dt + rc);
}

TEST(AudioPostProcessor, ShortBuffersStayOrFilterByTheirLength) {
  std::vector<float> one{0.5f};
  // A single sample passes through all three filters unchanged.
  APP::removeRumble(one, 24000, 80);
  APP::deEss(one, 24000, 6000, -6);
  APP::smoothHighFrequencies(one, 24000, 10000);
  EXPECT_EQ(one, std::vector<float>{0.5f});

  std::vector<float> two{1, 1};
  // Two equal samples pass through the de-esser unchanged.
  APP::deEss(two, 24000, 6000, -6);
  EXPECT_EQ(two, (std::vector<float>{1, 1}));
  APP::removeRumble(two, 24000, 80);
  // The high-pass gives h * (0 + 1 - 1) = 0 for the second sample, while the first stays as it
  // was.
  EXPECT_EQ(two, (std::vector<float>{1, 0}));
  std::vector<float> rising{0, 1};
  APP::smoothHighFrequencies(rising, 24000, 10000);
  EXPECT_EQ(rising, (std::vector<float>{0, audioLowPassAlpha(24000, 10000)}));
}

TEST(AudioPostProcessor, FirstOrderFiltersFollowTheirRecurrences) {
  std::vector<float> constant(5, 1.0f);
  APP::removeRumble(constant, 24000, 80);
  // A constant input has no change between samples, so every output after the first is zero.
  EXPECT_EQ(constant, (std::vector<float>{1, 0, 0, 0, 0}));

  std::vector<float> step{0, 1, 1};
  APP::smoothHighFrequencies(step, 24000, 10000);
  const float a = audioLowPassAlpha(24000, 10000);
  // The low-pass moves by a toward each input: y1 = a * 1, and y2 = y1 + a * (1 - y1).
  EXPECT_EQ(step, (std::vector<float>{0, a, (1 - a) * a + a}));

  // The high-pass starts from a resting output, not from the first sample.
  std::vector<float> ramp{2, 3, 5};
  APP::removeRumble(ramp, 16000, 80);
  const float h = audioHighPassAlpha(16000, 80);
  // The previous output is taken as 0 while the first sample stays 2, so y1 = h * (3 - 2).
  const float y1 = h * (0 + 3 - 2);
  EXPECT_EQ(ramp, (std::vector<float>{2, y1, h * (y1 + 5 - 3)}));
}

TEST(AudioPostProcessor, DeEssShelfCutsHighsOnlyForNegativeGains) {
  std::vector<float> noise;
  // sin(0.37 i^2) sweeps many frequencies, so the comparisons touch the whole band rather than one
  // tone.
  for (int i = 0; i < 480; ++i) noise.push_back(std::sin(0.37f * static_cast<float>(i * i)));

  std::vector<float> flat = noise;
  // A gain of 0 dB leaves the signal within 1e-5.
  APP::deEss(flat, 24000, 6000, 0);
  for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_NEAR(flat[i], noise[i], 1e-5f);

  // An alternating signal lies at the Nyquist rate, in the shelf: -12 dB quarters its level.
  std::vector<float> nyquist(2000);
  for (std::size_t i = 0; i < nyquist.size(); ++i) nyquist[i] = i % 2 == 0 ? 1.0f : -1.0f;
  APP::deEss(nyquist, 24000, 6000, -12);
  // 10^(-12/20) is about 0.251, compared within 0.02.
  EXPECT_NEAR(std::fabs(nyquist.back()), std::pow(10.0f, -12.0f / 20.0f), 0.02f);

  struct Case {
    float amount;
    bool smoothing;
    bool deEssed;
  };
  // Gains of 0, +3 and NaN skip the de-esser and -6 applies it. The high-pass always runs first
  // and the smoothing last, so expected is built in that order.
  for (const Case c : {Case{0, false, false}, Case{3, false, false}, Case{NAN, false, false}, Case{-6, false, true},
                       Case{-6, true, true}, Case{0, true, false}}) {
    std::vector<float> expected = noise, actual = noise;
    APP::removeRumble(expected, 24000, 80);
    if (c.deEssed) APP::deEss(expected, 24000, 6000, c.amount);
    if (c.smoothing) APP::smoothHighFrequencies(expected, 24000, 10000);
    APP::applyTtsPostProcessing(actual, 24000, c.amount, c.smoothing);
    EXPECT_EQ(actual, expected) << c.amount << " " << c.smoothing;
  }
}

TEST(AudioPostProcessor, LeavesAudioAloneForRatesNoFilterCanUse) {
  const std::vector<float> original{0.1f, -0.4f, 0.3f, 0.2f};
  // A zero, negative, NaN or infinite rate or cutoff leaves every filter and the whole chain a
  // no-op.
  for (const float bad : {0.0f, -24000.0f, NAN, INFINITY}) {
    std::vector<float> samples = original;
    APP::removeRumble(samples, bad, 80);
    APP::removeRumble(samples, 24000, bad);
    APP::deEss(samples, bad, 6000, -6);
    APP::deEss(samples, 24000, bad, -6);
    APP::smoothHighFrequencies(samples, bad, 10000);
    APP::smoothHighFrequencies(samples, 24000, bad);
    APP::applyTtsPostProcessing(samples, bad, -6, true);
    EXPECT_EQ(samples, original) << bad;
  }
  std::vector<float> samples = original;
  // A gain of minus infinity is also left alone rather than silencing the highs.
  APP::deEss(samples, 24000, 6000, -INFINITY);
  EXPECT_EQ(samples, original);
}

TEST(NemoTextNormalizer, ReportsItselfUnavailableAndPassesTextThrough) {
  namespace N = quenvox::NemoTextNormalizer;
  // The normalizer is unavailable, so normalize returns its input unchanged. Language codes still
  // map both ways, and an unknown code gives an empty result.
  EXPECT_FALSE(N::isAvailable);
  EXPECT_EQ(N::normalize("12 apples", N::Language::english), "12 apples");
  EXPECT_EQ(N::rawValue(N::Language::hindi), "hi");
  EXPECT_EQ(N::languageFromRawValue("fr"), N::Language::french);
  EXPECT_FALSE(N::languageFromRawValue("french"));
}

}  // namespace
