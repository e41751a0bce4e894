/*
 * Finds the cheapest one-to-one pairing of rows with columns, and through it the pairing with the
 * largest total score. solve runs the Hungarian method on a square integer cost matrix and adds
 * one row at a time. maxScoreAssignment turns scores into nonnegative scaled costs, pads a
 * rectangular matrix to a square one, calls solve, and then drops any pairing that uses a padded
 * column.
 */
#include "Quenvox/Diarizer/HungarianAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quenvox::HungarianAssignment {

namespace {

// Scaled costs stay at or below this, so that a reduced cost (cost less two potentials, each
// bounded by the largest cost) stays below the solver's infinity.
constexpr double hungarianMaxScaledCost = static_cast<double>(std::int64_t{1} << 59);

}  // namespace

std::vector<std::int64_t> solve(std::span<const std::int64_t> costSquare, std::int64_t n) {
  if (n < 0) throw std::invalid_argument("an assignment of " + std::to_string(n) + " rows");
  if (n == 0) return {};
  // The first bound keeps n * n inside a signed 64-bit value, so the size comparison cannot
  // overflow.
  if (n > 3'037'000'499 || static_cast<std::uint64_t>(costSquare.size()) < static_cast<std::uint64_t>(n * n)) {
    throw std::invalid_argument("a " + std::to_string(n) + " x " + std::to_string(n) + " assignment needs " +
                                "that many costs, " + std::to_string(costSquare.size()) + " came");
  }
  const auto size = static_cast<std::size_t>(n);
  // Index 0 is a virtual column. u and v are the row and column potentials, minv is the smallest
  // reduced cost reaching each column, p[j] is the 1-based row on column j (0 when free), and
  // way[j] is the column before j on the current path.
  std::vector<std::int64_t> u(size + 1, 0), v(size + 1, 0), minv(size + 1, infinity);
  std::vector<std::size_t> p(size + 1, 0), way(size + 1, 0);
  std::vector<char> used(size + 1, 0);
  for (std::size_t i = 1; i <= size; ++i) {
    // Row i starts on the virtual column, and the inner loop grows a tree of used columns until it
    // reaches a free one.
    p[0] = i;
    std::size_t j0 = 0;
    std::fill(minv.begin(), minv.end(), infinity);
    std::fill(used.begin(), used.end(), 0);
    do {
      used[j0] = 1;
      const std::size_t i0 = p[j0];
      std::int64_t delta = infinity;
      std::size_t j1 = 0;
      const std::int64_t* row = costSquare.data() + (i0 - 1) * size;
      for (std::size_t j = 1; j <= size; ++j) {
        if (used[j]) continue;
        const std::int64_t cur = row[j - 1] - u[i0] - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      // Shifting by delta keeps every tree edge at zero reduced cost and leaves none negative, so
      // column j1 reaches zero slack.
      for (std::size_t j = 0; j <= size; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // Walks way back to column 0 and moves each row one column along the path, so earlier rows
    // stay matched and row i gains a column.
    do {
      const std::size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<std::int64_t> assignment(size, -1);
  // Turns column-to-row p into row-to-column.
  for (std::size_t j = 1; j <= size; ++j) {
    if (p[j] != 0) assignment[p[j] - 1] = static_cast<std::int64_t>(j - 1);
  }
  return assignment;
}

std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
  if (scores.empty()) return {};
  const std::size_t rows = scores.size();
  const std::size_t columns = scores.front().size();
  if (columns == 0) return std::vector<std::int64_t>(rows, -1);
  double maxFinite = -std::numeric_limits<double>::infinity();
  double minFinite = std::numeric_limits<double>::infinity();
  for (std::size_t r = 0; r < rows; ++r) {
    if (scores[r].size() != columns) {
      throw std::invalid_argument("score row " + std::to_string(r) + " holds " + std::to_string(scores[r].size()) +
                                  " values, the first holds " + std::to_string(columns));
    }
    for (const double score : scores[r]) {
      if (!std::isfinite(score)) continue;
      maxFinite = std::max(maxFinite, score);
      minFinite = std::min(minFinite, score);
    }
  }
  const bool anyFinite = std::isfinite(maxFinite);
  if (!anyFinite) maxFinite = 0;
  const double fill = anyFinite ? minFinite - 1 : -1;
  if (!((maxFinite - fill) * costScale <= hungarianMaxScaledCost)) {
    throw std::invalid_argument("the finite scores span too wide a range for the assignment's integer costs");
  }
  const std::size_t n = std::max(rows, columns);
  // Padding cells stay at cost 0, so padded rows or columns cannot change which real pairing is
  // cheapest.
  std::vector<std::int64_t> costs(n * n, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const double score = std::isfinite(scores[r][c]) ? scores[r][c] : fill;
      // The highest score costs 0. For scores {{1, 3}, {2, 2}} the costs are {{2e6, 0}, {1e6,
      // 1e6}}, so row 0 takes column 1 and row 1 takes column 0, for a total score of 5.
      costs[r * n + c] = std::llround((maxFinite - score) * costScale);
    }
  }
  const auto square = solve(costs, static_cast<std::int64_t>(n));
  std::vector<std::int64_t> assignment(rows, -1);
  for (std::size_t r = 0; r < rows; ++r) {
    // A row solved onto a padding column, at or past columns, stays -1.
    if (square[r] < static_cast<std::int64_t>(columns)) assignment[r] = square[r];
  }
  return assignment;
}

}  // namespace quenvox::HungarianAssignment
