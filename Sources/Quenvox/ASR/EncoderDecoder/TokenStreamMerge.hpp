#pragma once

// Joining the token streams of two overlapping audio windows: the longest run of tokens that
// the end of the earlier stream and the start of the later one share marks the seam.

#include <cstdint>
#include <vector>

namespace quenvox {

// The whole prefix, then the suffix without its tokens up to the end of the longest run shared
// by the last `windowTokens` of the prefix and the first `windowTokens` of the suffix, when
// that run has at least `minMatch` tokens; otherwise the whole suffix. Among runs of equal
// length the one ending earliest in the prefix's tail, then in the suffix's head, wins.
std::vector<std::int64_t> mergeTokenStreams(const std::vector<std::int64_t>& prefix,
                                            const std::vector<std::int64_t>& suffix, std::int64_t windowTokens,
                                            std::int64_t minMatch);

}  // namespace quenvox
