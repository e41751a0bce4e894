#pragma once

// Seeded standard-normal noise: equal seeds give equal values on every machine. Built on the
// package's SplitMix64 core; seed 0 stands for a fixed non-zero seed. Each value is one
// Box-Muller cosine draw from two 53-bit uniforms (the sine partner is not used), so a value
// always costs two steps of the generator. A plain value type: copy it to fork the stream.

#include <cstdint>
#include <span>
#include <vector>

#include "Quenvox/TTS/SplitMix64.hpp"

namespace quenvox {

struct StyleTTS2NoiseSource {
  static constexpr std::uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEULL;

  explicit StyleTTS2NoiseSource(std::uint64_t seed) : generator(seed == 0 ? zeroSeedReplacement : seed) {}

  float nextGaussian();
  std::vector<float> nextGaussianArray(std::size_t count);
  // The next `out.size()` values, in order, without allocating.
  void fill(std::span<float> out);

  std::uint64_t state() const { return generator.state; }

  SplitMix64 generator;

  friend bool operator==(const StyleTTS2NoiseSource&, const StyleTTS2NoiseSource&) = default;
};

}  // namespace quenvox
