#pragma once

// The numeric work between the StyleTTS2 model stages. Matrices are flat row-major lists of
// 32-bit floats. Every operation checks its sizes and refuses what does not fit with
// StyleTTS2Error::invalidTensorShape (never reading or writing outside its arrays).

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox::StyleTTS2GlueOps {

struct BlendedStyle {
  std::vector<float> ref128;  // acoustic style for the decoder
  std::vector<float> s128;    // prosodic style for the duration and F0 stages
};

struct Alignment {
  std::vector<float> matrix;  // [durations.size() x totalFrames], 1 where a token owns a frame
  std::int64_t totalFrames = 0;
};

// ref128[i] = alpha sPred[i] + (1 - alpha) refS[i]; s128[i] = beta sPred[128 + i] + (1 - beta)
// refS[128 + i]. Both styles must hold 256 values.
BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta);

// Frames per token from [1, T, C] duration logits: the sum over C of the sigmoids, rounded
// half away from zero, at least 1. A non-finite sum is StyleTTS2Error::inferenceFailed of the
// duration predictor.
std::vector<std::int64_t> roundDurations(const platform::MLMultiArray& logits);

// Token i owns the frames from the sum of the durations before it, for its own duration.
// Negative durations, or a matrix too large to index, are refused.
Alignment buildAlignmentMatrix(std::span<const std::int64_t> durations);

// [channels x realN] features times the [realN x totalFrames] alignment, one single-precision
// product: every frame gets the feature column of its token.
std::vector<float> matmulAligned(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                                 std::span<const float> alignment, std::int64_t totalFrames);

// The [cols x rows] transpose of a [rows x cols] matrix.
std::vector<float> transposeLast2D(std::span<const float> matrix, std::int64_t rows, std::int64_t cols);

// Every channel row one frame later: its first frame repeated, its last dropped.
std::vector<float> hifiganShift(std::span<const float> matrix, std::int64_t channels, std::int64_t frames);

}  // namespace quenvox::StyleTTS2GlueOps
