/*
 * Builds the Karras sigma schedule: it steps linearly from sigmaMax^(1/rho) to sigmaMin^(1/rho)
 * and raises each point back to the power rho.
 */
#include "Quenvox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.hpp"

#include <cmath>
#include <stdexcept>

namespace quenvox::StyleTTS2DiffusionSchedule {

std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho) {
  if (numSteps < 2) throw std::invalid_argument("karrasSigmas needs at least 2 steps");
  const double maxRoot = std::pow(sigmaMax, 1.0 / rho);
  const double minRoot = std::pow(sigmaMin, 1.0 / rho);
  std::vector<double> sigmas;
  sigmas.reserve(static_cast<std::size_t>(numSteps) + 1);
  for (int i = 0; i < numSteps; ++i) {
    // The ramp runs from exactly 0 to exactly 1, so the first sigma is sigmaMax and the last
    // before the 0 is sigmaMin; numSteps - 1 must be at least 1.
    const double ramp = static_cast<double>(i) / static_cast<double>(numSteps - 1);
    sigmas.push_back(std::pow(maxRoot + ramp * (minRoot - maxRoot), rho));
  }
  sigmas.push_back(0.0);
  return sigmas;
}

}  // namespace quenvox::StyleTTS2DiffusionSchedule
