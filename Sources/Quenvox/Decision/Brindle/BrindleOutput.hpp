#pragma once

// The model's answer, checked, with the probabilities recomputed from the live logits and the
// chosen option.

#include <vector>

namespace quenvox {

struct BrindleOutput {
  int selectedIndex = 0;
  std::vector<float> logits;            // one per option
  std::vector<float> probabilities;     // softmax of the live logits
  std::vector<float> rawProbabilities;  // the model's own, one per option

  // Takes the 32 slot values of both outputs. Throws BrindleError::invalidOutput when the sizes,
  // finiteness, range or padding mass are wrong.
  BrindleOutput(const std::vector<float>& logits, const std::vector<float>& rawProbabilities, int optionCount);
};

}  // namespace quenvox
