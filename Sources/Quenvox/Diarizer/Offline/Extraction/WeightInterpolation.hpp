#pragma once

#include <cstdint>
#include <vector>

namespace quenvox::WeightInterpolation {

// Linear resampling of a frame mask from one length to another (half-pixel centres).
struct InterpolationCoefficients {
  std::vector<std::int64_t> lowerIndices, upperIndices;
  std::vector<float> lowerWeights, upperWeights;
  std::int64_t maxIndex = 0;
  std::int64_t outputLength = 0;

  // Both lengths must be positive (an empty table otherwise).
  InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);
  // Empty for an empty input or one too short for the table.
  std::vector<float> interpolate(const std::vector<float>& values) const;
};

}  // namespace quenvox::WeightInterpolation
