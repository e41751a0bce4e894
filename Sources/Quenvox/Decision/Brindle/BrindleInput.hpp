#pragma once

// A scoring request encoded for the model: every UTF-8 byte becomes its value plus one, so 0
// is left for padding.

#include <cstdint>
#include <string>
#include <vector>

namespace quenvox {

struct BrindleInput {
  std::vector<std::int32_t> contextIds;   // 224 values
  std::vector<std::int32_t> optionIds;    // 32 slots of 96, option i from index i * 96
  std::vector<std::int32_t> optionMask;   // 32 values, 1 for a caller's option
  bool contextWasTruncated = false;
  std::vector<int> truncatedOptionIndices;  // ascending

  // Throws BrindleError: emptyContext (checked first), invalidOptionCount, emptyOption with
  // the lowest empty index.
  BrindleInput(const std::string& context, const std::vector<std::string>& options);
};

}  // namespace quenvox
