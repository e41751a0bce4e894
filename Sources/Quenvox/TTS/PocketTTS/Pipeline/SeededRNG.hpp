#pragma once

// The PocketTTS family's seedable generator: xoshiro256** seeded through the SplitMix64 mix,
// with an unbiased bounded draw and the single-precision Gaussian noise of the flow decoder.
// One generator serves every frame of a synthesis in order, so a seed fixes all its noise.

#include <array>
#include <cstdint>
#include <vector>

namespace quenvox::pockettts {

struct SeededRNG {
  std::array<std::uint64_t, 4> state{};

  explicit SeededRNG(std::uint64_t seed);

  std::uint64_t next();
  // Lemire's nearly divisionless draw in 0 ... bound - 1; `bound` must be at least 1.
  std::uint32_t next(std::uint32_t upperBound);
  // A uniform value in [0, 1]: draw / 2^24 over 2^24 + 1 outcomes.
  float uniform();
  // `count` values of N(0, temperature) noise: two uniforms each, the cosine branch of
  // Box-Muller, all in single precision.
  std::vector<float> gaussianNoise(std::size_t count, float temperature);

  static std::uint64_t splitMix(std::uint64_t z);

  bool operator==(const SeededRNG&) const = default;
};

}  // namespace quenvox::pockettts
