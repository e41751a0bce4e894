/*
 * Plain scalar loops over float spans for unit-length scaling, overflow-free log-sum-exp and dot
 * products. The norm and the sum of squares both come from dotProduct, and l2Normalize copies its
 * input before scaling it in place.
 */
#include "Quenvox/Diarizer/VDSPOperations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenvox::VDSPOperations {

std::vector<float> l2Normalize(std::span<const float> x) {
  std::vector<float> result(x.begin(), x.end());
  l2NormalizeInPlace(result);
  return result;
}

void l2NormalizeInPlace(std::span<float> x) {
  if (x.empty()) return;
  const float norm = std::sqrt(dotProduct(x, x));
  // For example, [3, 4] has norm 5 and becomes [0.6, 0.8].
  const float scale = norm > normFloor ? 1.0F / norm : 1.0F / normFloor;
  for (float& value : x) value *= scale;
}

float logSumExp(std::span<const float> x) {
  if (x.empty()) return -std::numeric_limits<float>::infinity();
  float m = x[0];
  // Subtracting the maximum makes its term exp(0) = 1, so [1000, 1000] gives 1000 + log 2 and does
  // not overflow.
  for (const float value : x.subspan(1)) {
    if (value > m) m = value;
  }
  float sum = 0;
  for (const float value : x) sum += std::exp(value - m);
  return m + std::log(sum);
}

float dotProduct(std::span<const float> a, std::span<const float> b) {
  float sum = 0;
  // Unequal lengths are not an error; only the shared prefix is summed.
  const std::size_t count = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < count; ++i) sum += a[i] * b[i];
  return sum;
}

float sumOfSquares(std::span<const float> x) { return dotProduct(x, x); }

}  // namespace quenvox::VDSPOperations
