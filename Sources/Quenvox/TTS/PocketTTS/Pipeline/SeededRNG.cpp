/*
 * Implements the seeded generator. The constructor fills four state words from the seed through
 * splitMix, and next() advances them in the xoshiro256** pattern. The bounded draw, uniform and
 * Gaussian noise are each built on the draw below them, so every value taken advances the same
 * state in a fixed order.
 */
#include "Quenvox/TTS/PocketTTS/Pipeline/SeededRNG.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace quenvox::pockettts {

namespace {

constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ULL;

}  // namespace

std::uint64_t SeededRNG::splitMix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

SeededRNG::SeededRNG(std::uint64_t seed) {
  // Each state word mixes seed + k * golden for k = 1 to 4, and the sums wrap modulo 2^64. The
  // four inputs therefore always differ, even when the seed is 0.
  for (std::uint64_t k = 1; k <= 4; ++k) state[k - 1] = splitMix(seed + k * golden);
}

std::uint64_t SeededRNG::next() {
  auto& s = state;
  // The result is taken from s[1] before the state is updated, so the first call already returns a
  // value drawn from the seeded state.
  const std::uint64_t result = std::rotl(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = std::rotl(s[3], 45);
  return result;
}

std::uint32_t SeededRNG::next(std::uint32_t upperBound) {
  const std::uint64_t bound = upperBound;
  // The 32-bit draw times the bound gives the result in the high half, while the low half shows
  // whether the draw fell in the biased range. For example, with bound 3 the threshold is (2^32 -
  // 3) % 3 = 1, so only a low half of 0 is drawn again.
  std::uint64_t m = (next() & 0xFFFFFFFFULL) * bound;
  // The costly modulo runs only when the low half is below the bound, because the threshold is
  // always smaller than the bound.
  if ((m & 0xFFFFFFFFULL) < bound) {
    const std::uint64_t t = ((1ULL << 32) - bound) % bound;
    while ((m & 0xFFFFFFFFULL) < t) m = (next() & 0xFFFFFFFFULL) * bound;
  }
  return static_cast<std::uint32_t>(m >> 32);
}

float SeededRNG::uniform() {
  // The draw has 2^24 + 1 outcomes, 0 to 2^24, and each is exact in float. So 1.0 can occur and
  // the division by 2^24 is exact.
  return static_cast<float>(next((1U << 24) + 1)) / static_cast<float>(1U << 24);
}

std::vector<float> SeededRNG::gaussianNoise(std::size_t count, float temperature) {
  const float epsilon = std::numeric_limits<float>::denorm_min();
  const float twoPi = std::bit_cast<float>(0x40C90FDAU);
  // The square root of the temperature scales unit-variance samples to variance `temperature`.
  const float scale = std::sqrt(temperature);
  std::vector<float> noise(count);
  for (auto& value : noise) {
    const float u1 = uniform();
    const float u2 = uniform();
    // u1 may be 0, and the added smallest denormal keeps the log finite. When u1 is 1, the radius
    // is 0.
    const float radius = std::sqrt(-2.0f * std::log(u1 + epsilon));
    value = radius * std::cos(twoPi * u2) * scale;
  }
  return noise;
}

}  // namespace quenvox::pockettts
