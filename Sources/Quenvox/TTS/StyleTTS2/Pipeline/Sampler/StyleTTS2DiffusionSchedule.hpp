#pragma once

// The Karras sigma schedule the fused sampler bundle was exported with. Synthesis itself does
// not call it (the sampler holds its sigmas); it documents and checks the export's constants.

#include <vector>

namespace quenvox::StyleTTS2DiffusionSchedule {

// numSteps sigmas from sigmaMax down to sigmaMin, evenly spaced in sigma^(1/rho), then a final
// 0. Throws std::invalid_argument for fewer than 2 steps.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);

}  // namespace quenvox::StyleTTS2DiffusionSchedule
