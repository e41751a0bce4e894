#pragma once

// The starting noise of the latent denoising and the masks of its frames.

#include <cstdint>
#include <functional>
#include <vector>

namespace quenvox::Supertonic3LatentSampler {

// Uniform floats in [0, 1).
using Rng = std::function<float()>;

struct Dims {
  int bsz = 0;       // B
  int channels = 0;  // C = chunkCompress x latentDim
  int length = 0;    // L, frames of the longest duration
  bool operator==(const Dims&) const = default;
};

struct Sample {
  std::vector<float> noisyLatent;  // [B, C, L], zero past each item's own frames
  std::vector<float> latentMask;   // [B, L], 1.0 for an item's frames
  Dims dims;
};

// Draws from the system's random source (24 random bits scaled by 2^-24); never seeded.
float systemUniform();

// Frames for a duration: ceiling(trunc(seconds x sampleRate as a float) / F).
std::int64_t frameCount(float seconds, int sampleRate, int samplesPerFrame);

// Durations must give finite sample counts within int range (the synthesizer checks them).
Sample sampleNoisyLatent(const std::vector<float>& durations, int sampleRate, int baseChunkSize, int chunkCompress,
                         int latentDim, const Rng& rng = systemUniform);

// lengths.size() rows of maxLen: 1.0 in the first min(length, maxLen) places.
std::vector<float> mask(const std::vector<std::int64_t>& lengths, int maxLen);

}  // namespace quenvox::Supertonic3LatentSampler
