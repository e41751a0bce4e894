#pragma once

// The dynamic programme of CTC keyword spotting: a Viterbi search over the CTC states of a
// keyword (blank, k1, blank, k2, ..., kN, blank) through a log-probability matrix, with a free
// start and a free end in time. For every end frame it gives the best path score and the
// frames the path's keyword symbols cover. Scores are plain sums of log-probabilities; the
// wildcard id (-1) matches any stretch of frames at no cost.

#include <cstdint>
#include <limits>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbMatrix.hpp"

namespace quenvox {

// One place where a keyword scores: frames [startFrame, endFrame) hold its keyword symbols
// (trailing blank frames are outside).
struct CtcHit {
  float score = 0;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;
  bool operator==(const CtcHit&) const = default;
};

namespace CtcDPAlgorithm {

// The score of an unreachable cell: minus the largest finite float.
inline constexpr float unreachable = -std::numeric_limits<float>::max();

// (T + 1) rows (frames consumed) by (N + 1) columns (keyword symbols matched), row-major.
struct DPTables {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::vector<float> dp;                // path score; column 0 is 0, unreachable cells `unreachable`
  std::vector<std::int64_t> backtrack;  // frame where the path's first keyword symbol begins
  std::vector<std::int64_t> lastMatch;  // one past the last frame of a keyword symbol

  float score(std::int64_t t, std::int64_t i) const { return dp[static_cast<std::size_t>(t * columns + i)]; }
  std::int64_t start(std::int64_t t, std::int64_t i) const { return backtrack[static_cast<std::size_t>(t * columns + i)]; }
  std::int64_t end(std::int64_t t, std::int64_t i) const { return lastMatch[static_cast<std::size_t>(t * columns + i)]; }
};

DPTables fillDPTable(const CtcLogProbMatrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                     std::int64_t blankId);

// Keyword tokens other than the wildcard; scores are divided by it when it is not 0.
std::int64_t nonWildcardCount(const std::vector<std::int64_t>& keywordTokens);

// Every local peak of the end-frame score at or above `minScore` (or else the single best end
// frame when it passes), scores per non-wildcard token. With `mergeOverlap`, hits whose frame
// ranges overlap or touch become one, sorted by start.
std::vector<CtcHit> ctcWordSpotMultiple(const CtcLogProbMatrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                        float minScore, bool mergeOverlap, std::int64_t blankId);

// The single best path inside frames [searchStartFrame, searchEndFrame), with no threshold:
// (-infinity, lo, lo) when the window cannot hold the keyword.
CtcHit ctcWordSpotConstrained(const CtcLogProbMatrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                              std::int64_t searchStartFrame, std::int64_t searchEndFrame, std::int64_t blankId);

}  // namespace CtcDPAlgorithm
}  // namespace quenvox
