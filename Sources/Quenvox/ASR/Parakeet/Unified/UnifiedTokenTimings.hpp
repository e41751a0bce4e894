#pragma once

// Token timings of the unified engines: one 80 ms frame per token, a token's end cut back to
// the start of the next token on the same frame, and nothing past the end of the audio.

#include <cstdint>
#include <optional>
#include <vector>

#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Quenvox/ASR/Shared/TokenTiming.hpp"

namespace quenvox::UnifiedTokenTimings {

// The timing of token `tokenId` emitted at absolute encoder frame `frame`: its piece with "▁"
// as a space, from frame x 80 ms for one frame, the end clamped to `clipSeconds` (never before
// the start). Nothing for an id the vocabulary lacks.
std::optional<TokenTiming> timing(const Tokenizer& tokenizer, const UnifiedConfig& config, std::int64_t tokenId,
                                  std::int64_t frame, float confidence, double clipSeconds);

// Appends `timing`, first cutting the previous timing's end back to this start (never before
// its own start) when the two overlap.
void append(std::vector<TokenTiming>& timings, const TokenTiming& timing);

}  // namespace quenvox::UnifiedTokenTimings
