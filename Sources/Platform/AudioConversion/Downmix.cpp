/*
 * Averages each interleaved frame's channels into one mono float, or copies when there is one
 * channel.
 */
#include "Platform/AudioConversion/Downmix.hpp"

#include <cstring>

namespace platform {

void downmixToMono(const float* interleaved, std::size_t frames, std::uint32_t channels, float* mono) {
  if (channels == 1) {
    if (mono != interleaved) std::memmove(mono, interleaved, frames * sizeof(float));
    return;
  }
  // Multiplying by the reciprocal (0.5 for stereo) leaves one multiply per frame instead of a
  // division.
  const float scale = 1.0f / static_cast<float>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const float* frame = interleaved + i * channels;
    float sum = 0;
    for (std::uint32_t c = 0; c < channels; ++c) sum += frame[c];
    mono[i] = sum * scale;
  }
}

}  // namespace platform
