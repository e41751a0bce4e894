#pragma once

#include <span>

// Whether a finished recording holds anything worth transcribing: at least `minimumDuration`
// long, with at least one whole 30 ms window whose RMS reaches `minimumWindowRMS`.
namespace dorvik::SpeechGate {

inline constexpr int sampleRate = 16000;  // samples per second
inline constexpr double minimumDuration = 0.3;  // seconds
inline constexpr float minimumWindowRMS = 0.01f;

// `samples`: 16 kHz mono.
bool hasSpeech(std::span<const float> samples);

}  // namespace dorvik::SpeechGate
