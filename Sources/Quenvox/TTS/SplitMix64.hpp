#pragma once

// The package's seeded generator (the published SplitMix64): every reproducible random draw of
// a synthesis comes from one of these, so equal seeds give equal audio. A family that needs
// other conversions builds them on next() and nextDouble() rather than copying the core.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quenvox {

struct SplitMix64 {
  // The seed is the first state as it stands, without further mixing.
  explicit constexpr SplitMix64(std::uint64_t seed) : state(seed) {}

  constexpr std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Uniform in [0, 1) with 53 random bits.
  constexpr double nextDouble() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // nextDouble() rounded to the nearest float (it may round up to 1).
  constexpr float nextFloat() { return static_cast<float>(nextDouble()); }

  // Standard normal by Box-Muller, cosine branch only: always two draws, u1 first.
  float nextGaussian() {
    const double u1 = nextDouble();
    const double u2 = nextDouble();
    return static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(6.283185307179586 * u2));
  }

  std::uint64_t state;

  friend constexpr bool operator==(const SplitMix64&, const SplitMix64&) = default;
};

}  // namespace quenvox
