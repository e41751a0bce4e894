/*
 * Builds the noisy starting latent for a batch of durations. frameCount turns seconds into frames;
 * sampleNoisyLatent fills a [batch, channels, frames] buffer with normal noise drawn from an
 * injected uniform source, zeroes frames past each item's own length and builds a flat row-major
 * mask of the valid frames. systemUniform is a uniform source drawn from std::random_device.
 */
#include "Quenvox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace quenvox::Supertonic3LatentSampler {

float systemUniform() {
  static thread_local std::random_device device;
  for (;;) {
    // Takes 24 random bits and scales them by 2^-24, giving values from 0 up to 1 - 2^-24 in even
    // steps.
    const float value = static_cast<float>(device() & 0xFFFFFFu) * (1.0f / 16777216.0f);
    if (value < 1.0f) return value;
  }
}

std::int64_t frameCount(float seconds, int sampleRate, int samplesPerFrame) {
  const auto samples = static_cast<std::int64_t>(seconds * static_cast<float>(sampleRate));
  // Samples are truncated, then frames are rounded up: 0.5 s at 24000 Hz with 512 samples per
  // frame is 12000 samples, 24 frames.
  return samples <= 0 ? 0 : (samples + samplesPerFrame - 1) / samplesPerFrame;
}

std::vector<float> mask(const std::vector<std::int64_t>& lengths, int maxLen) {
  const auto width = static_cast<std::size_t>(std::max(maxLen, 0));
  std::vector<float> rows(lengths.size() * width, 0.0f);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>(i * width), std::clamp<std::int64_t>(lengths[i], 0, maxLen), 1.0f);
  }
  return rows;
}

Sample sampleNoisyLatent(const std::vector<float>& durations, int sampleRate, int baseChunkSize, int chunkCompress,
                         int latentDim, const Rng& rng) {
  Sample sample;
  const int frameSamples = baseChunkSize * chunkCompress;
  const float longest = durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
  // The longest duration sets the shared frame count; an empty batch gives 0 frames and empty
  // buffers.
  const auto length = frameCount(longest, sampleRate, frameSamples);
  sample.dims = {static_cast<int>(durations.size()), chunkCompress * latentDim, static_cast<int>(length)};
  const auto rowLength = static_cast<std::size_t>(length);
  const auto rows = durations.size() * static_cast<std::size_t>(sample.dims.channels);
  sample.noisyLatent.resize(rows * rowLength);
  for (auto& value : sample.noisyLatent) {
    const float u1 = rng();
    const float u2 = rng();
    // Box–Muller with two draws per value, in buffer order; u1 is floored at 0.0001 to keep the
    // log finite, which caps magnitudes near 4.29.
    value = std::cos(u2 * 6.283185f) * std::sqrt(-2.0f * std::log(std::max(u1, 0.0001f)));
  }
  std::vector<std::int64_t> lengths;
  for (const float duration : durations) lengths.push_back(frameCount(duration, sampleRate, frameSamples));
  sample.latentMask = mask(lengths, static_cast<int>(length));
  for (std::size_t b = 0; b < durations.size(); ++b) {
    const auto own = static_cast<std::size_t>(std::min<std::int64_t>(lengths[b], length));
    for (int c = 0; c < sample.dims.channels; ++c) {
      const auto row = sample.noisyLatent.begin() + static_cast<std::ptrdiff_t>((b * static_cast<std::size_t>(sample.dims.channels) + static_cast<std::size_t>(c)) * rowLength);
      std::fill(row + static_cast<std::ptrdiff_t>(own), row + static_cast<std::ptrdiff_t>(rowLength), 0.0f);
    }
  }
  return sample;
}

}  // namespace quenvox::Supertonic3LatentSampler
