#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quenvox::HungarianAssignment {

// The solver's stand-in for an unbounded value, far enough below the 64-bit limit that
// potentials built from costs cannot overflow.
inline constexpr std::int64_t infinity = (std::int64_t{1} << 61) - 1;
// Cost units per unit of score in maxScoreAssignment.
inline constexpr double costScale = 1'000'000;

// A minimum-cost assignment of n rows to n columns over the row-major n x n costs: the column
// of each row. Shortest augmenting paths with potentials, O(n^3); among equal choices the
// lowest column wins. Throws std::invalid_argument for a negative n or fewer than n x n costs.
std::vector<std::int64_t> solve(std::span<const std::int64_t> costSquare, std::int64_t n);

// For each row of the score matrix, its column in an assignment of the largest total score,
// or -1 when the row is left over (more rows than columns). Scores that are not finite count
// as the smallest finite score minus 1. Throws std::invalid_argument for rows of unequal
// length or a finite score range too wide for the integer costs.
std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace quenvox::HungarianAssignment
