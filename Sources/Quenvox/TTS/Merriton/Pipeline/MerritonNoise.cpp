/*
 * Produces standard normal floats by Box-Muller, returning the cosine value of each pair and
 * keeping the sine value for the next call.
 */
#include "Quenvox/TTS/Merriton/Pipeline/MerritonNoise.hpp"

#include <cmath>

namespace quenvox {

namespace {

float uniform(SplitMix64& generator) {
  // Adding one maps the 24 bits to 1...2^24, so u1 is never zero and log(u1) stays finite.
  return static_cast<float>((generator.next() >> 40) + 1) * 0x1.0p-24f;
}

}  // namespace

float MerritonNoise::nextGaussian() {
  if (cachedSine) {
    const float sine = *cachedSine;
    cachedSine.reset();
    return sine;
  }
  const float u1 = uniform(generator);
  const float u2 = uniform(generator);
  const float rho = std::sqrt(-2.0f * std::log(u1));
  const float theta = u2 * 6.2831855f;
  cachedSine = rho * std::sin(theta);
  return rho * std::cos(theta);
}

}  // namespace quenvox
