#include "Quenvox/TTS/Shared/AudioPostProcessor.hpp"

#include <cmath>

namespace quenvox::AudioPostProcessor {

namespace {

constexpr float twoPi = 6.283185f;
constexpr float rumbleCutoffHz = 80;
constexpr float deEssShelfHz = 6000;
constexpr float smoothingCutoffHz = 10000;

// A rate or frequency a filter can be designed for; anything else (zero, negative, NaN,
// infinite) would fill the caller's audio with zeros or NaN, so such calls leave it alone.
bool usable(float hertz) { return std::isfinite(hertz) && hertz > 0; }

// The RC time constant of a first-order filter at `cutoffHz`.
float timeConstant(float cutoffHz) { return 1.0f / (twoPi * cutoffHz); }

}  // namespace

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
  removeRumble(samples, sampleRate, rumbleCutoffHz);
  if (deEssAmount < 0) deEss(samples, sampleRate, deEssShelfHz, deEssAmount);
  if (smoothing) smoothHighFrequencies(samples, sampleRate, smoothingCutoffHz);
}

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
  if (samples.size() < 2 || !usable(sampleRate) || !usable(cutoffHz)) return;
  const float dt = 1.0f / sampleRate;
  const float rc = timeConstant(cutoffHz);
  const float alpha = rc / (rc + dt);
  // The output starts from rest (0), not from the first sample.
  float previousInput = samples[0];
  float previousOutput = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const float y = alpha * (previousOutput + samples[i] - previousInput);
    previousInput = samples[i];
    samples[i] = y;
    previousOutput = y;
  }
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
  if (samples.size() < 3 || !usable(sampleRate) || !usable(cutoffHz) || !std::isfinite(reductionDb)) return;
  const float a = std::pow(10.0f, reductionDb / 40.0f);
  const float omega = twoPi * cutoffHz / sampleRate;
  const float c = std::cos(omega);
  const float s = std::sin(omega);
  const float alpha = s / 1.414f;
  const float g = 2.0f * std::sqrt(a) * alpha;

  const float b0 = a * ((a + 1) + (a - 1) * c + g);
  const float b1 = -2.0f * a * ((a - 1) + (a + 1) * c);
  const float b2 = a * ((a + 1) + (a - 1) * c - g);
  const float a0 = (a + 1) - (a - 1) * c + g;
  const float a1 = 2.0f * ((a - 1) - (a + 1) * c);
  const float a2 = (a + 1) - (a - 1) * c - g;
  const float nb0 = b0 / a0, nb1 = b1 / a0, nb2 = b2 / a0, na1 = a1 / a0, na2 = a2 / a0;

  // Transposed direct form II from a silent state.
  float z1 = 0, z2 = 0;
  for (float& x : samples) {
    const float input = x;
    const float y = nb0 * input + z1;
    z1 = nb1 * input - na1 * y + z2;
    z2 = nb2 * input - na2 * y;
    x = y;
  }
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
  if (samples.size() < 2 || !usable(sampleRate) || !usable(cutoffHz)) return;
  const float dt = 1.0f / sampleRate;
  const float rc = timeConstant(cutoffHz);
  const float alpha = dt / (dt + rc);
  for (std::size_t i = 1; i < samples.size(); ++i) samples[i] = (1 - alpha) * samples[i - 1] + alpha * samples[i];
}

}  // namespace quenvox::AudioPostProcessor
