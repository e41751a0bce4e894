#include "Platform/AudioConversion/SampleRange.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace platform {
namespace {

// Branch-free tests, so that the loops over whole blocks vectorise: a sample is not finite
// when its exponent bits are all set.
bool isFinite(float sample) { return (std::bit_cast<std::uint32_t>(sample) & 0x7F800000u) != 0x7F800000u; }

}  // namespace

void zeroNonFinite(std::span<float> samples) {
  for (float& sample : samples) sample = isFinite(sample) ? sample : 0.0f;
}

void clampToUnitRange(std::span<float> samples) {
  for (float& sample : samples) {
    const float clamped = std::min(std::max(sample, -1.0f), 1.0f);
    sample = isFinite(sample) ? clamped : 0.0f;
  }
}

bool allFinite(std::span<const float> samples) {
  std::uint32_t nonFinite = 0;
  for (const float sample : samples) nonFinite |= static_cast<std::uint32_t>(!isFinite(sample));
  return nonFinite == 0;
}

}  // namespace platform
