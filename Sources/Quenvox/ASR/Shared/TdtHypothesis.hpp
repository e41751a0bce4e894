#pragma once

// The result of one decode call of the token-and-duration decoder. ySequence, timestamps,
// tokenDurations and tokenConfidences always have the same length, as do suppressedTokens and
// suppressedTimestamps.

#include <cstdint>
#include <optional>
#include <vector>

#include "Quenvox/ASR/Shared/TdtDecoderState.hpp"

namespace quenvox {

struct TdtHypothesis {
  // Begun for a decoder state: score 0, every list empty, no last token.
  explicit TdtHypothesis(const TdtDecoderState& state) : decState(state) {}

  // Sum of tokenConfidences, accumulated in emission order.
  float score = 0;
  // Emitted token ids in order; never the blank.
  std::vector<std::int64_t> ySequence;
  // A snapshot of the decoder state during the call (shares the state's arrays).
  std::optional<TdtDecoderState> decState;
  // Global encoder frame (80 ms each), duration in frames and probability of each token.
  std::vector<std::int64_t> timestamps;
  std::vector<std::int64_t> tokenDurations;
  std::vector<float> tokenConfidences;
  // Tokens decoded before the caller's first global frame to emit, with their frames.
  std::vector<std::int64_t> suppressedTokens;
  std::vector<std::int64_t> suppressedTimestamps;
  // The last token decoded in the call, emitted or suppressed.
  std::optional<std::int64_t> lastToken;
};

}  // namespace quenvox
