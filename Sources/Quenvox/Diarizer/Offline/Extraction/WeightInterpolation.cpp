/*
 * Precomputes, for each output index, the two neighbouring input indices and their linear weights,
 * then applies that table to any mask long enough to cover it.
 */
#include "Quenvox/Diarizer/Offline/Extraction/WeightInterpolation.hpp"

#include <algorithm>
#include <cmath>

namespace quenvox::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t length) {
  if (inputLength <= 0 || length <= 0) return;
  outputLength = length;
  const float scale = static_cast<float>(length) / static_cast<float>(inputLength);
  const auto last = static_cast<float>(inputLength - 1);
  for (std::int64_t i = 0; i < length; ++i) {
    // Half-pixel mapping: with input 4 and output 8 (scale 2), i = 1 gives x = 0.25 (indices 0 and
    // 1, weights 0.75 and 0.25); i = 0 gives -0.25, clamped to 0; i = 7 gives 3.25, clamped to 3
    // with upper also 3.
    float x = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
    if (x <= 0) x = 0;
    if (x > last) x = last;
    const auto lower = static_cast<std::int64_t>(std::floor(x));
    const std::int64_t upper = std::min(inputLength - 1, lower + 1);
    const float fraction = x - static_cast<float>(lower);
    lowerIndices.push_back(lower);
    upperIndices.push_back(upper);
    lowerWeights.push_back(1.0f - fraction);
    upperWeights.push_back(fraction);
    maxIndex = std::max(maxIndex, upper);
  }
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float>& values) const {
  // maxIndex bounds every read, so a shorter input yields an empty result rather than reading past
  // its end.
  if (values.empty() || outputLength == 0 || static_cast<std::int64_t>(values.size()) <= maxIndex) return {};
  std::vector<float> output(static_cast<std::size_t>(outputLength));
  for (std::size_t i = 0; i < output.size(); ++i) {
    output[i] = values[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i] +
                values[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
  }
  return output;
}

}  // namespace quenvox::WeightInterpolation
