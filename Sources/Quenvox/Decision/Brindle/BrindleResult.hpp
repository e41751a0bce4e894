#pragma once

#include <string>
#include <vector>

namespace quenvox {

// The answer of BrindleManager::score, one entry per caller's option in every list.
struct BrindleResult {
  int selectedIndex = 0;
  std::string selectedOption;
  std::vector<float> probabilities;     // softmax of the live logits, summing to 1
  std::vector<float> rawProbabilities;  // the model's own, unchanged
  std::vector<float> logits;
  bool contextWasTruncated = false;     // the context is longer than 224 UTF-8 bytes
  std::vector<int> truncatedOptionIndices;  // options longer than 96 bytes, ascending
  bool operator==(const BrindleResult&) const = default;
};

}  // namespace quenvox
