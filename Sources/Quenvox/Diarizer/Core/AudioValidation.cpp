/*
 * Checks 16 kHz audio and speaker embeddings against fixed minimums. validateAudio collects a
 * message for each failed check rather than stopping at the first, and measures loudness with
 * calculateRMSEnergy.
 */
#include "Quenvox/Diarizer/Core/AudioValidation.hpp"

#include <cmath>

namespace quenvox {

namespace {

// Samples per second: 16000 samples make one second.
constexpr float audioValidationSampleRate = 16000;
constexpr float audioValidationMinDuration = 1.0F;
constexpr float audioValidationMinRMS = 0.01F;
constexpr float audioValidationMinEmbeddingNorm = 0.1F;

}  // namespace

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
  AudioValidationResult result;
  result.durationSeconds = static_cast<float>(samples.size()) / audioValidationSampleRate;
  if (result.durationSeconds < audioValidationMinDuration) result.issues.emplace_back("Audio too short (minimum 1 second)");
  // Empty input collects three issues: too short, no data, and too quiet, since its RMS is 0.
  if (samples.empty()) result.issues.emplace_back("No audio data");
  // A NaN or infinite level is no evidence of sound: such audio counts as silent.
  const float rms = calculateRMSEnergy(samples);
  if (!(rms >= audioValidationMinRMS) || !std::isfinite(rms)) result.issues.emplace_back("Audio too quiet or silent");
  result.isValid = result.issues.empty();
  return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) const {
  if (embedding.empty()) return false;
  float sum = 0;
  for (const float value : embedding) {
    // Finiteness is checked first, so a NaN or infinite value is rejected before the norm is
    // formed.
    if (!std::isfinite(value)) return false;
    sum += value * value;
  }
  // The norm must be strictly above 0.1.
  return std::sqrt(sum) > audioValidationMinEmbeddingNorm;
}

float AudioValidation::calculateRMSEnergy(std::span<const float> samples) const {
  if (samples.empty()) return 0;
  float sum = 0;
  for (const float sample : samples) sum += sample * sample;
  // This is the square root of the mean squared sample. For example, a constant 0.5 signal gives
  // 0.5.
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

}  // namespace quenvox
