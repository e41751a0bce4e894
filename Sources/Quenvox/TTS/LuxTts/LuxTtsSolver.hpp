#pragma once

// The pure arithmetic of LuxTTS flow matching: the frame budget, the shifted time grid, the
// token-to-frame index and the anchored Euler step.

#include <cstdint>
#include <span>
#include <vector>

namespace quenvox::LuxTtsSolver {

// promptFrames + ceil(promptFrames / promptTokenCount x textTokenCount / speed), in double
// precision in that order. The caller checks that the estimate is finite and in range
// (estimatedFrames) before calling.
std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed);
// The unrounded estimate of generated frames, for range checks before any conversion.
double estimatedFrames(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                       double speed);

// num + 1 values s·u / ((s - 1)·u + 1) with u = j / num, from 0 to 1.
std::vector<double> timeSteps(int num, double tShift);

// For each frame, its token: featuresLength / tokensCount frames per token in order, the
// rest at the pad slot (tokensCount). LuxTtsError::degenerateDuration below one frame a token.
std::vector<std::int32_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

// x + (1 - tCur)·v on the last step; else the blend (1 - tNext)·(x - tCur·v) + tNext·(x + (1 - tCur)·v).
std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur, double tNext,
                                      bool isLast);

}  // namespace quenvox::LuxTtsSolver
