// The square integer solver, the rectangular score assignment over it, and the vector
// operations of the speaker code.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "Quenvox/Diarizer/HungarianAssignment.hpp"
#include "Quenvox/Diarizer/VDSPOperations.hpp"

namespace quenvox {
namespace {

using Assignment = std::vector<std::int64_t>;

// solve takes an n x n row-major cost matrix and returns each row's column in a minimum-total
// assignment, preferring lower columns on ties. In the 3 x 3 case, columns 1, 0, 2 cost 1 + 2 + 2
// = 5. The negative case picks the diagonal for -10.
TEST(HungarianAssignment, SolveFindsTheMinimumWithTheLowestColumnOnTies) {
  struct Row {
    std::vector<std::int64_t> costs;
    std::int64_t n;
    Assignment expected;
  };
  const std::vector<Row> rows{
      {{}, 0, {}},
      {{5}, 1, {0}},
      {{4, 1, 3, 2, 0, 5, 3, 2, 2}, 3, {1, 0, 2}},
      {{7, 7, 7, 7}, 2, {0, 1}},
      {{1, 2, 3, 2, 4, 6, 3, 6, 9}, 3, {2, 1, 0}},
      {{-5, 0, 0, -5}, 2, {0, 1}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, {0, 1, 2}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(HungarianAssignment::solve(row.costs, row.n), row.expected) << row.n;
  }
}

// Runs 200 matrices of size 1 to 5 with costs 0 to 19 from a fixed-seed linear congruential step.
// Each result must be a permutation whose total equals the brute-force minimum over all n!
// assignments.
TEST(HungarianAssignment, SolveMatchesBruteForceOnSmallMatrices) {
  std::uint64_t state = 12345;
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int64_t>((state >> 33) % 20);
  };
  for (int trial = 0; trial < 200; ++trial) {
    const std::int64_t n = 1 + trial % 5;
    std::vector<std::int64_t> costs(static_cast<std::size_t>(n * n));
    for (auto& cost : costs) cost = next();
    std::vector<std::int64_t> perm(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) perm[static_cast<std::size_t>(i)] = i;
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    do {
      std::int64_t total = 0;
      for (std::int64_t i = 0; i < n; ++i) total += costs[static_cast<std::size_t>(i * n + perm[static_cast<std::size_t>(i)])];
      best = std::min(best, total);
    } while (std::next_permutation(perm.begin(), perm.end()));
    const auto assignment = HungarianAssignment::solve(costs, n);
    std::int64_t total = 0;
    std::vector<bool> taken(static_cast<std::size_t>(n), false);
    for (std::int64_t i = 0; i < n; ++i) {
      const auto column = assignment[static_cast<std::size_t>(i)];
      ASSERT_GE(column, 0);
      ASSERT_FALSE(taken[static_cast<std::size_t>(column)]);
      taken[static_cast<std::size_t>(column)] = true;
      total += costs[static_cast<std::size_t>(i * n + column)];
    }
    EXPECT_EQ(total, best) << "trial " << trial;
  }
}

// Fewer than n x n costs, or a negative n, throws invalid_argument.
TEST(HungarianAssignment, SolveRefusesTooFewCosts) {
  EXPECT_THROW(HungarianAssignment::solve(std::vector<std::int64_t>{1, 2, 3}, 2), std::invalid_argument);
  EXPECT_THROW(HungarianAssignment::solve(std::vector<std::int64_t>{}, -1), std::invalid_argument);
}

// maxScoreAssignment matches rows to columns to maximise the total score on a possibly rectangular
// matrix. Rows left unmatched get -1, so with three rows and two columns the 0.5/0.6 row is left
// out. Rows with no columns are all -1.
TEST(HungarianAssignment, MaxScoreAssignment) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::vector<std::vector<double>> scores;
    Assignment expected;
  };
  const std::vector<Row> rows{
      {{}, {}},
      {{{}, {}}, {-1, -1}},
      {{{0.9, 0.1}, {0.2, 0.8}}, {0, 1}},
      {{{0.1, 0.9}, {0.8, 0.2}}, {1, 0}},
      {{{0.9, 0.1}, {0.2, 0.8}, {0.5, 0.6}}, {0, 1, -1}},
      {{{0.1, 0.7, 0.3}}, {1}},
      {{{-inf, 0.5}, {0.4, nan}}, {1, 0}},  // both count as 0.4 - 1
      {{{nan, nan}, {inf, -inf}}, {0, 1}},  // no finite score at all
      {{{1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}}, {0, 2}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment(row.scores), row.expected) << row.scores.size();
  }
  // Ragged rows are refused, and so are scores spread as widely as 1e13 against -1e13.
  EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{1.0, 2.0}, {1.0}}), std::invalid_argument);
  EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{1e13, -1e13}}), std::invalid_argument);
}

// An empty or all-zero vector comes back unchanged rather than divided by a zero norm. {3, 4} has
// norm 5 and becomes {0.6, 0.8}, and a NaN input propagates.
TEST(VDSPOperations, L2Normalize) {
  EXPECT_EQ(VDSPOperations::l2Normalize(std::vector<float>{}), std::vector<float>{});
  EXPECT_EQ(VDSPOperations::l2Normalize(std::vector<float>{0, 0, 0}), (std::vector<float>{0, 0, 0}));
  const auto unit = VDSPOperations::l2Normalize(std::vector<float>{3, 4});
  EXPECT_FLOAT_EQ(unit[0], 0.6F);
  EXPECT_FLOAT_EQ(unit[1], 0.8F);
  EXPECT_TRUE(std::isnan(VDSPOperations::l2Normalize(std::vector<float>{NAN, 1})[0]));
}

// Empty input gives -infinity. Inputs of plus or minus 1000, whose exponentials overflow or
// underflow a float, still give 1000 + log 2 or -1000 + log 2. All-negative-infinity input gives
// NaN.
TEST(VDSPOperations, LogSumExpIsStable) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(VDSPOperations::logSumExp(std::vector<float>{}), -inf);
  EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{0, 0}), std::log(2.0F));
  EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{1000, 1000}), 1000 + std::log(2.0F));
  EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{-1000, -1000}), -1000 + std::log(2.0F));
  EXPECT_TRUE(std::isnan(VDSPOperations::logSumExp(std::vector<float>{-inf, -inf})));
  EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{1, 2, 3}), std::log(std::exp(1.0F) + std::exp(2.0F) + std::exp(3.0F)));
}

}  // namespace
}  // namespace quenvox
