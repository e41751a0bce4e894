#pragma once

// Searches for token runs that two sequences share, with the notion of "the same token" left
// to the caller's matcher (same id, frames close enough, case variants...). Streaming windows
// use the suffix-prefix and the bounded search to find what a new window repeats from the
// previous one; long-audio merging aligns two overlapping chunks with the longest common
// subsequence.
//
// A matcher is called as matcher(left element, right element), never the other way round.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quenvox {

// A matched run: where it starts in the left (previous) and right (current) sequence, and
// how many elements it holds.
struct SequenceMatch {
  std::int64_t leftStartIndex = 0;
  std::int64_t rightStartIndex = 0;
  std::int64_t length = 0;

  bool operator==(const SequenceMatch&) const = default;
};

namespace SequenceMatcher {

namespace detail {

template <class L, class R, class Matcher>
bool runMatches(std::span<const L> left, std::int64_t leftStart, std::span<const R> right, std::int64_t rightStart,
                std::int64_t length, Matcher& matcher) {
  for (std::int64_t i = 0; i < length; ++i) {
    if (!matcher(left[static_cast<std::size_t>(leftStart + i)], right[static_cast<std::size_t>(rightStart + i)])) {
      return false;
    }
  }
  return true;
}

}  // namespace detail

// The longest run of at least two elements (and at most maxOverlap) that ends `previous` and
// starts `current`.
template <class L, class R, class Matcher>
std::optional<SequenceMatch> findSuffixPrefixMatch(std::span<const L> previous, std::span<const R> current,
                                                   std::int64_t maxOverlap, Matcher matcher) {
  const auto p = static_cast<std::int64_t>(previous.size());
  const auto c = static_cast<std::int64_t>(current.size());
  if (std::min(p, maxOverlap) < 2 || std::min(c, maxOverlap) < 2) return std::nullopt;
  for (std::int64_t length = std::min({p, c, maxOverlap}); length >= 2; --length) {
    if (detail::runMatches(previous, p - length, current, 0, length, matcher)) return SequenceMatch{p - length, 0, length};
  }
  return std::nullopt;
}

// The longest run of at least two elements found both among the last `maxSearchLength`
// elements of `previous` and starting at one of the first `boundarySearchFrames` positions of
// `current` (a count of start positions, despite its name). Longer runs win; then the earlier
// start in `previous`, then in `current`.
template <class L, class R, class Matcher>
std::optional<SequenceMatch> findBoundedSubstringMatch(std::span<const L> previous, std::span<const R> current,
                                                       std::int64_t maxSearchLength, std::int64_t boundarySearchFrames,
                                                       Matcher matcher) {
  const auto p = static_cast<std::int64_t>(previous.size());
  const auto c = static_cast<std::int64_t>(current.size());
  if (p < 2 || c < 2) return std::nullopt;
  const std::int64_t lowest = std::max<std::int64_t>(p - maxSearchLength, 0);
  for (std::int64_t length = std::min(maxSearchLength, c); length >= 2; --length) {
    const std::int64_t currentStarts = std::min(c - length + 1, boundarySearchFrames);
    for (std::int64_t previousStart = lowest; previousStart <= p - length; ++previousStart) {
      for (std::int64_t currentStart = 0; currentStart < currentStarts; ++currentStart) {
        if (detail::runMatches(previous, previousStart, current, currentStart, length, matcher)) {
          return SequenceMatch{previousStart, currentStart, length};
        }
      }
    }
  }
  return std::nullopt;
}

// One longest common subsequence as single-element matches in increasing index order. Where
// the walk back through the table could step either way, it steps back along `right`. Empty
// when either sequence is empty.
template <class L, class R, class Matcher>
std::vector<SequenceMatch> findLongestCommonSubsequence(std::span<const L> left, std::span<const R> right,
                                                        Matcher matcher) {
  const std::size_t n = left.size(), m = right.size();
  if (n == 0 || m == 0) return {};
  // Row-major (n + 1) x (m + 1) table of prefix lengths.
  std::vector<std::int64_t> table((n + 1) * (m + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::int64_t& { return table[i * (m + 1) + j]; };
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
    }
  }
  std::vector<SequenceMatch> matches;
  std::size_t i = n, j = m;
  while (i > 0 && j > 0) {
    if (matcher(left[i - 1], right[j - 1])) {
      matches.push_back({static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
      --i;
      --j;
    } else if (at(i - 1, j) > at(i, j - 1)) {
      --i;
    } else {
      --j;
    }
  }
  std::reverse(matches.begin(), matches.end());
  return matches;
}

}  // namespace SequenceMatcher

}  // namespace quenvox
