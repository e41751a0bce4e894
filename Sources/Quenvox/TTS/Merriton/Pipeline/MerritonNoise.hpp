#pragma once

// The seeded standard-normal source of the Merriton latent, on the package's SplitMix64 core:
// seed 0 stands for 0x9E3779B97F4A7C15; uniforms are the top 24 bits plus one, times 2^-24, in
// (0, 1]; each Box-Muller pair gives its cosine half, then its sine half on the next draw.

#include <cstdint>
#include <optional>

#include "Quenvox/TTS/SplitMix64.hpp"

namespace quenvox {

struct MerritonNoise {
  static constexpr std::uint64_t zeroSeedReplacement = 0x9E3779B97F4A7C15ULL;

  explicit MerritonNoise(std::uint64_t seed) : generator(seed == 0 ? zeroSeedReplacement : seed) {}

  float nextGaussian();

  SplitMix64 generator;
  std::optional<float> cachedSine;
};

}  // namespace quenvox
