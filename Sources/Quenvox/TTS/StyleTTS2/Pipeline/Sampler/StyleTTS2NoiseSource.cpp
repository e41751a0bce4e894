#include "Quenvox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace quenvox {

float StyleTTS2NoiseSource::nextGaussian() {
  // A uniform of 0 would make ln(u1) infinite: both are raised to the smallest normal double.
  constexpr double smallest = std::numeric_limits<double>::min();
  double u1 = generator.nextDouble();
  double u2 = generator.nextDouble();
  if (u1 == 0.0) u1 = smallest;
  if (u2 == 0.0) u2 = smallest;
  return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(std::size_t count) {
  std::vector<float> values(count);
  fill(values);
  return values;
}

void StyleTTS2NoiseSource::fill(std::span<float> out) {
  for (float& value : out) value = nextGaussian();
}

}  // namespace quenvox
