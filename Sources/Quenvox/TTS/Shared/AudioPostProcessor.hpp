#pragma once

// Clean-up of synthesised speech, in place and in single precision: a first-order high-pass
// against rumble, a high-shelf cut that tames sibilants, and a first-order low-pass that
// smooths the top end. Each touches only the caller's samples (one channel), and leaves them
// as they are for a sample rate or frequency that is not finite and positive (or a
// non-finite gain).

#include <span>

namespace quenvox::AudioPostProcessor {

// Rumble removal at 80 Hz; then, for a negative `deEssAmount` (a gain in dB), the shelf at
// 6 kHz with that gain (zero, positive and NaN amounts skip it); then, when `smoothing`, the
// low-pass at 10 kHz.
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);

// First-order high-pass; fewer than two samples stay as they are.
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);
// High-shelf biquad (quality 0.707) with `reductionDb` of gain above `cutoffHz`; fewer than
// three samples stay as they are.
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);
// First-order low-pass; fewer than two samples stay as they are.
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);

}  // namespace quenvox::AudioPostProcessor
