#pragma once

// Greedy token choice of frame-level recognisers: the best-scoring token of every frame of a
// [B, T, V] logits array (first batch entry only).

#include <cstdint>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox::LogitsArgmax {

// The index (0 ..< V) of the largest of the V scores of each frame 0 ..< `frames`, in frame
// order; ties go to the lowest index. V is dimension 2 and frames lie a dimension-1 stride
// apart; the scores of one frame must be adjacent. float32 scores are searched in place,
// float16 scores are converted once per call. Throws ASRError::processingFailed for fewer than
// three dimensions, scores that are not adjacent, `frames` outside 0...T, or another element
// type.
std::vector<std::int64_t> argmaxPerFrame(const platform::MLMultiArray& logits, std::int64_t frames);

}  // namespace quenvox::LogitsArgmax
