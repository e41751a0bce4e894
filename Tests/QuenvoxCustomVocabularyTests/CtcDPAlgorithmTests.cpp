/*
 * Tests the CTC keyword search on small hand-made probability matrices. fillDPTable gives, for
 * each frame and token prefix, a best log score plus the start and end frames of that path.
 * ctcWordSpotMultiple returns every hit whose score reaches a threshold, where the score is the
 * mean log probability per non-wildcard token, and it can merge overlapping or touching hits.
 * ctcWordSpotConstrained returns the best hit within a frame range. End frames are exclusive, and
 * token -1 is a wildcard.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

namespace quenvox {
namespace {

using namespace CtcDPAlgorithm;
using Tokens = std::vector<std::int64_t>;
// -G marks table cells that no path can reach, as the expected rows 0 and 1 of the last column
// show.
constexpr float G = std::numeric_limits<float>::max();

// Rows of probabilities, stored as natural logs.
CtcLogProbMatrix logs(const std::vector<std::vector<float>>& probabilities) {
  // Converts each probability to its natural log, keeping the row layout, then builds the matrix.
  std::vector<std::vector<float>> rows;
  for (const auto& row : probabilities) {
    std::vector<float> logRow;
    for (const float p : row) logRow.push_back(std::log(p));
    rows.push_back(logRow);
  }
  return CtcLogProbMatrix::fromRows(rows);
}

// a = 0, b = 1, blank = 2; the worked example of the search.
const CtcLogProbMatrix example = logs({{0.1f, 0.1f, 0.8f},
                                       {0.7f, 0.1f, 0.2f},
                                       {0.1f, 0.6f, 0.3f},
                                       {0.1f, 0.1f, 0.8f},
                                       {0.1f, 0.1f, 0.8f}});

TEST(CtcDPAlgorithm, TheWorkedExampleTable) {
  // The table has one row more than the 5 frames and one column more than the 2 tokens; row t
  // holds paths over the first t frames.
  const auto tables = fillDPTable(example, {0, 1}, 2);
  ASSERT_EQ(tables.rows, 6);
  ASSERT_EQ(tables.columns, 3);
  const float l = std::log(0.7f) + std::log(0.6f);
  // Row 2 is a from frame 0 and b from frame 1, ln 0.1 + ln 0.1. Row 3 reaches ln 0.7 + ln 0.6,
  // with a at frame 1 and b at frame 2. Rows 4 and 5 each add a blank at ln 0.8. Column 0, the
  // empty prefix, is free in every row.
  const float expected[] = {-G, -G, std::log(0.1f) + std::log(0.1f), l, l + std::log(0.8f), l + 2 * std::log(0.8f)};
  for (int t = 0; t < 6; ++t) {
    EXPECT_FLOAT_EQ(tables.score(t, 2), expected[t]) << "row " << t;
    EXPECT_EQ(tables.score(t, 0), 0.0f);
  }
  // The row-3 path starts at frame 1 and ends before frame 3.
  EXPECT_EQ(tables.start(3, 2), 1);
  EXPECT_EQ(tables.end(3, 2), 3);
  EXPECT_EQ(tables.end(5, 2), 3) << "trailing blank frames stay outside the match";
}

TEST(CtcDPAlgorithm, TheWorkedExampleGivesOneHit) {
  const auto hits = ctcWordSpotMultiple(example, {0, 1}, -15.0f, true, 2);
  ASSERT_EQ(hits.size(), 1u);
  // (ln 0.7 + ln 0.6) / 2 = (-0.3567 - 0.5108) / 2 = -0.4338, over frames 1 to 3.
  EXPECT_NEAR(hits[0].score, -0.4338f, 1e-4f);
  EXPECT_FLOAT_EQ(hits[0].score, (std::log(0.7f) + std::log(0.6f)) / 2);
  EXPECT_EQ(hits[0].startFrame, 1);
  EXPECT_EQ(hits[0].endFrame, 3);
  // The fallback best is the same value, so a stricter threshold finds nothing.
  EXPECT_TRUE(ctcWordSpotMultiple(example, {0, 1}, -0.4f, true, 2).empty());
}

TEST(CtcDPAlgorithm, ARepeatedTokenNeedsABlankBetween) {
  const auto twoFrames = logs({{0.9f, 0.05f, 0.05f}, {0.9f, 0.05f, 0.05f}});
  // Two frames cannot spell "a a", because adjacent repeats collapse; a blank frame has to
  // separate them, as in the three-frame matrix that matches over frames 0 to 3.
  EXPECT_TRUE(ctcWordSpotMultiple(twoFrames, {0, 0}, -100.0f, true, 2).empty());
  const auto separated = logs({{0.9f, 0.05f, 0.05f}, {0.05f, 0.05f, 0.9f}, {0.9f, 0.05f, 0.05f}});
  const auto hits = ctcWordSpotMultiple(separated, {0, 0}, -100.0f, true, 2);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].startFrame, 0);
  EXPECT_EQ(hits[0].endFrame, 3);
}

TEST(CtcDPAlgorithm, WildcardsCostNothingAndCountForNothing) {
  const auto frames = logs({{0.6f, 0.2f, 0.2f}, {0.1f, 0.1f, 0.8f}, {0.2f, 0.7f, 0.1f}});
  // The wildcard takes frame 1 at no cost and is left out of the divisor, so the mean is over the
  // two real tokens.
  const auto hit = ctcWordSpotConstrained(frames, {0, -1, 1}, 0, 3, 2);
  EXPECT_FLOAT_EQ(hit.score, (std::log(0.6f) + std::log(0.7f)) / 2);
  EXPECT_EQ(nonWildcardCount({0, -1, 1, -1}), 2);

  // A lone wildcard scores 0 everywhere and is reported once, over the whole matrix.
  const auto hits = ctcWordSpotMultiple(frames, {-1}, -1.0f, true, 2);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], (CtcHit{0.0f, 0, 3}));
}

TEST(CtcDPAlgorithm, ImpossibleRequestsGiveNothing) {
  // No tokens, an empty matrix, or six tokens for five frames give no hits, even with a threshold
  // as low as -1e30.
  EXPECT_TRUE(ctcWordSpotMultiple(example, {}, -100.0f, true, 2).empty());
  EXPECT_TRUE(ctcWordSpotMultiple(CtcLogProbMatrix(), {0}, -100.0f, true, 2).empty());
  EXPECT_TRUE(ctcWordSpotMultiple(example, {0, 1, 0, 1, 0, 1}, -1e30f, true, 2).empty());
  const float minusInfinity = -std::numeric_limits<float>::infinity();
  // The constrained search reports an impossible request as minus infinity with an empty frame
  // range at the low bound, clamped to 0 when negative. A range of one frame cannot hold two
  // tokens.
  const struct {
    Tokens tokens;
    std::int64_t lo, hi;
    CtcHit expected;
  } cases[] = {
      {{}, 0, 5, {minusInfinity, 0, 0}},
      {{0, 1}, 3, 3, {minusInfinity, 3, 3}},
      {{0, 1}, -4, -1, {minusInfinity, 0, 0}},
      {{0, 1}, 7, 9, {minusInfinity, 7, 7}},
      {{0, 1}, 4, 5, {minusInfinity, 4, 4}},  // one frame for two tokens
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ctcWordSpotConstrained(example, c.tokens, c.lo, c.hi, 2), c.expected) << c.lo << ".." << c.hi;
  }
}

TEST(CtcDPAlgorithm, ConstrainedSearchReportsFramesOfTheWholeMatrix) {
  // Bounds 1 to 4 still allow the best path, so the hit equals the unconstrained one.
  const auto hit = ctcWordSpotConstrained(example, {0, 1}, 1, 4, 2);
  EXPECT_FLOAT_EQ(hit.score, (std::log(0.7f) + std::log(0.6f)) / 2);
  EXPECT_EQ(hit.startFrame, 1);
  EXPECT_EQ(hit.endFrame, 3);
  // Only frames 2..3: "a" must come from frame 2.
  const auto late = ctcWordSpotConstrained(example, {0, 1}, 2, 10, 2);
  EXPECT_FLOAT_EQ(late.score, (std::log(0.1f) + std::log(0.1f)) / 2);
  EXPECT_EQ(late.startFrame, 2);
  EXPECT_EQ(late.endFrame, 4);
}

TEST(CtcDPAlgorithm, TokensOutsideTheRowNeverMatchAndABlankOutsideCostsNothing) {
  // Token 7 lies outside the three-entry rows, so even a threshold of -1e30 yields nothing.
  EXPECT_TRUE(ctcWordSpotMultiple(example, {7}, -1e30f, true, 2).empty());
  // Blank id 99 is outside the rows, so blank frames cost nothing and the score is just a at frame
  // 1, ln 0.7.
  const auto hit = ctcWordSpotConstrained(example, {0}, 0, 5, 99);
  EXPECT_FLOAT_EQ(hit.score, std::log(0.7f));
}

TEST(CtcDPAlgorithm, OverlappingAndTouchingHitsMerge) {
  // "a" at frames 0 and 2 with blanks after each: two peaks, [0, 1) and [2, 3).
  const auto frames = logs({{0.5f, 0.01f, 0.49f}, {0.01f, 0.01f, 0.98f}, {0.9f, 0.05f, 0.05f}, {0.01f, 0.01f, 0.98f}});
  // The boolean before the blank id turns merging off here.
  const auto separate = ctcWordSpotMultiple(frames, {0}, -100.0f, false, 2);
  ASSERT_EQ(separate.size(), 2u);
  EXPECT_EQ(separate[0], (CtcHit{std::log(0.5f), 0, 1}));
  EXPECT_EQ(separate[1], (CtcHit{std::log(0.9f), 2, 3}));
  EXPECT_EQ(ctcWordSpotMultiple(frames, {0}, -100.0f, true, 2), separate) << "ranges apart stay apart";

  // "a b" peaks over [0, 2) and again over [2, 4): touching ranges merge, keeping the better
  // score's start.
  const auto shared = logs({{0.9f, 0.05f, 0.05f}, {0.05f, 0.9f, 0.05f}, {0.6f, 0.3f, 0.1f}, {0.05f, 0.9f, 0.05f}});
  EXPECT_EQ(ctcWordSpotMultiple(shared, {0, 1}, -100.0f, false, 2).size(), 2u);
  // With merging, the two peaks become one hit over frames 0 to 4, scored with the better peak's
  // (ln 0.9 + ln 0.9) / 2.
  const auto hits = ctcWordSpotMultiple(shared, {0, 1}, -100.0f, true, 2);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].startFrame, 0);
  EXPECT_EQ(hits[0].endFrame, 4);
  EXPECT_FLOAT_EQ(hits[0].score, (std::log(0.9f) + std::log(0.9f)) / 2);
}

}  // namespace
}  // namespace quenvox
