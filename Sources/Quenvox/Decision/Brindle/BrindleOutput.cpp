/*
 * Checks the scorer's two 32-slot outputs and turns them into per-option values. In order, it
 * checks sizes, finiteness, raw probabilities within [0, 1] and zero mass on padded slots. It then
 * renormalises the live logits with a softmax and chooses the most probable option.
 */
#include "Quenvox/Decision/Brindle/BrindleOutput.hpp"

#include <algorithm>
#include <cmath>

#include "Quenvox/Decision/Brindle/BrindleConstants.hpp"
#include "Quenvox/Decision/Brindle/BrindleError.hpp"

namespace quenvox {

BrindleOutput::BrindleOutput(const std::vector<float>& allLogits, const std::vector<float>& allRaw, int optionCount) {
  constexpr auto slots = static_cast<std::size_t>(BrindleConstants::maximumOptions);
  if (optionCount < BrindleConstants::minimumOptions || optionCount > BrindleConstants::maximumOptions ||
      allLogits.size() != slots || allRaw.size() != slots) {
    throw BrindleError::invalidOutput("Unexpected output size");
  }
  const auto finite = [](float v) { return std::isfinite(v); };
  if (!std::all_of(allLogits.begin(), allLogits.end(), finite) || !std::all_of(allRaw.begin(), allRaw.end(), finite)) {
    throw BrindleError::invalidOutput("Model outputs contain a nonfinite value");
  }
  if (!std::all_of(allRaw.begin(), allRaw.end(), [](float p) { return p >= 0.0f && p <= 1.0f; })) {
    throw BrindleError::invalidOutput("Probabilities must be between zero and one");
  }
  const auto live = static_cast<std::size_t>(optionCount);
  // Slots from optionCount on are padding; with 3 options, slots 3 to 31 must hold exactly 0.
  if (!std::all_of(allRaw.begin() + static_cast<std::ptrdiff_t>(live), allRaw.end(), [](float p) { return p == 0.0f; })) {
    throw BrindleError::invalidOutput("Padded options received probability mass");
  }
  logits.assign(allLogits.begin(), allLogits.begin() + static_cast<std::ptrdiff_t>(live));
  rawProbabilities.assign(allRaw.begin(), allRaw.begin() + static_cast<std::ptrdiff_t>(live));

  // Subtracting the largest logit keeps each exponential at or below 1, and the sum at least 1.
  // For example, logits 2 and 0 give 1 and e^-2 ≈ 0.135, so the probabilities are ≈ 0.881 and
  // 0.119.
  const double maximum = *std::max_element(logits.begin(), logits.end());
  std::vector<double> exponentials(live);
  double sum = 0.0;
  for (std::size_t i = 0; i < live; ++i) {
    exponentials[i] = std::exp(static_cast<double>(logits[i]) - maximum);
    sum += exponentials[i];
  }
  probabilities.resize(live);
  for (std::size_t i = 0; i < live; ++i) {
    probabilities[i] = static_cast<float>(exponentials[i] / sum);
    // Only a strictly larger value moves the choice, so ties go to the lowest index.
    if (probabilities[i] > probabilities[static_cast<std::size_t>(selectedIndex)]) selectedIndex = static_cast<int>(i);
  }
}

}  // namespace quenvox
