/*
 * Finds the longest run shared by the prefix's tail and the suffix's head with a rolling
 * dynamic-programming table, then appends the suffix after that run.
 */
#include "Quenvox/ASR/EncoderDecoder/TokenStreamMerge.hpp"

#include <algorithm>
#include <cstddef>

namespace quenvox {

std::vector<std::int64_t> mergeTokenStreams(const std::vector<std::int64_t>& prefix,
                                            const std::vector<std::int64_t>& suffix, std::int64_t windowTokens,
                                            std::int64_t minMatch) {
  // When either stream is empty the other is returned unchanged, with no matching.
  if (prefix.empty()) return suffix;
  if (suffix.empty()) return prefix;
  // A negative window counts as 0, leaving no run, so the whole suffix is appended.
  const std::size_t window = static_cast<std::size_t>(std::max<std::int64_t>(windowTokens, 0));
  const std::size_t tailLength = std::min(window, prefix.size());
  const std::size_t headLength = std::min(window, suffix.size());
  const std::int64_t* tail = prefix.data() + (prefix.size() - tailLength);
  const std::int64_t* head = suffix.data();

  // Longest common contiguous run; one row of the table kept at a time.
  std::vector<std::size_t> previous(headLength + 1, 0);
  std::vector<std::size_t> current(headLength + 1, 0);
  std::size_t bestLength = 0;
  std::size_t bestHeadEnd = 0;
  for (std::size_t i = 1; i <= tailLength; ++i) {
    for (std::size_t j = 1; j <= headLength; ++j) {
      // current[j] is the length of the shared run ending at tail[i-1] and head[j-1]: for tail [5,
      // 6, 7] and head [6, 7, 8] it reaches 2 at j = 2, so the merge appends just [8].
      current[j] = tail[i - 1] == head[j - 1] ? previous[j - 1] + 1 : 0;
      if (current[j] > bestLength) {
        bestLength = current[j];
        bestHeadEnd = j;
      }
    }
    // After the swap current holds the older row; every entry from 1 on is rewritten before it is
    // read, and entry 0 stays 0.
    std::swap(previous, current);
  }

  std::vector<std::int64_t> merged = prefix;
  // With minMatch <= 0 any run is accepted, even an empty one, which skips nothing.
  const bool matched = minMatch <= 0 || bestLength >= static_cast<std::size_t>(minMatch);
  const std::size_t skip = matched ? bestHeadEnd : 0;
  merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(skip), suffix.end());
  return merged;
}

}  // namespace quenvox
