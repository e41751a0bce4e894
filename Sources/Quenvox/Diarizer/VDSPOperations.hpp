#pragma once

#include <span>
#include <vector>

namespace quenvox::VDSPOperations {

// Norms at or below this count as zero: such a vector is scaled by its inverse instead, so an
// all-zero vector stays all zero.
inline constexpr float normFloor = 1e-12F;

// x scaled to unit Euclidean length.
std::vector<float> l2Normalize(std::span<const float> x);
// The same in place, for callers that reuse their buffers.
void l2NormalizeInPlace(std::span<float> x);

// log(sum(exp(x))) without overflow: the largest value is taken out first. Negative infinity
// for an empty list.
float logSumExp(std::span<const float> x);

// Plain sequential single-precision sums, the vector routines of the speaker code.
float dotProduct(std::span<const float> a, std::span<const float> b);
float sumOfSquares(std::span<const float> x);

}  // namespace quenvox::VDSPOperations
