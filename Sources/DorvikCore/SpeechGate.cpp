#include "DorvikCore/SpeechGate.hpp"

#include <cmath>
#include <cstddef>

namespace dorvik::SpeechGate {

namespace {

constexpr std::size_t minimumSamples = 4800;  // sampleRate × minimumDuration
constexpr std::size_t windowSamples = 480;    // 30 ms
static_assert(minimumSamples == static_cast<std::size_t>(sampleRate * minimumDuration + 0.5));
static_assert(windowSamples == sampleRate * 3 / 100);

}  // namespace

bool hasSpeech(std::span<const float> samples) {
  if (samples.size() < minimumSamples) return false;
  // Whole windows only; a trailing partial window is not examined.
  for (std::size_t start = 0; start + windowSamples <= samples.size(); start += windowSamples) {
    float sum = 0;
    for (float s : samples.subspan(start, windowSamples)) sum += s * s;
    // A window holding NaN compares false and so never counts as speech.
    if (std::sqrt(sum / static_cast<float>(windowSamples)) >= minimumWindowRMS) return true;
  }
  return false;
}

}  // namespace dorvik::SpeechGate
