/*
 * Plain arithmetic for the flow-matching loop, with no model calls and no state; only tokensIndex
 * throws.
 */
#include "Quenvox/TTS/LuxTts/LuxTtsSolver.hpp"

#include <cmath>

#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"

namespace quenvox::LuxTtsSolver {

double estimatedFrames(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                       double speed) {
  // Frames per prompt token times the text tokens, divided by speed and rounded up: 200 prompt
  // frames over 40 tokens, with 60 text tokens at speed 1, give 5 x 60 = 300.
  return std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount) *
                   static_cast<double>(textTokenCount) / speed);
}

std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed) {
  return promptFrames + static_cast<std::int64_t>(estimatedFrames(promptFrames, promptTokenCount, textTokenCount, speed));
}

std::vector<double> timeSteps(int num, double tShift) {
  std::vector<double> steps(static_cast<std::size_t>(num) + 1);
  for (int j = 0; j <= num; ++j) {
    const double u = static_cast<double>(j) / num;
    // Both ends are fixed at 0 and 1 for any shift; with a shift of 0.5, u = 0.5 maps to 0.25 /
    // 0.75 = 0.333.
    steps[static_cast<std::size_t>(j)] = tShift * u / ((tShift - 1.0) * u + 1.0);
  }
  return steps;
}

std::vector<std::int32_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
  // Integer division: 503 frames over 100 tokens gives 5 frames each, so frames 0 to 499 go to the
  // tokens and frames 500 to 502 go to the pad slot 100.
  const std::int64_t per = tokensCount > 0 ? featuresLength / tokensCount : 0;
  if (per < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
  std::vector<std::int32_t> index(static_cast<std::size_t>(featuresLength), static_cast<std::int32_t>(tokensCount));
  for (std::int64_t i = 0; i < tokensCount; ++i) {
    for (std::int64_t f = i * per; f < (i + 1) * per; ++f) index[static_cast<std::size_t>(f)] = static_cast<std::int32_t>(i);
  }
  return index;
}

std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur, double tNext,
                                      bool isLast) {
  std::vector<double> result(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Reading v as x1 - x0 on the path x = (1 - t)·x0 + t·x1, this line is the x1 estimate and x -
    // tCur·v is the x0 estimate; the blend places them again at tNext.
    const double x1 = x[i] + (1.0 - tCur) * v[i];
    result[i] = isLast ? x1 : (1.0 - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
  }
  return result;
}

}  // namespace quenvox::LuxTtsSolver
