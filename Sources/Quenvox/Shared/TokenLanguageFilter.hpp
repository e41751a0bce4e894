#pragma once

// Keeps a transcription for a named language to that language's alphabet: among the top-K
// candidates of one decoder step, picks the best token written in the preferred script.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Quenvox/Shared/Language.hpp"

namespace quenvox {

struct TokenLanguageFilter {
  struct Choice {
    int tokenId;
    float probability;  // softmax within the K candidates
    bool operator==(const Choice&) const = default;
  };

  // Whether a vocabulary piece, with every "▁" removed, is empty or written in the script.
  static bool isEligible(const std::string& piece, Script script);

  // The highest-logit candidate (the earlier one on ties) whose text, with every "▁" removed,
  // is empty or written in `preferredScript`; ids missing from the vocabulary are skipped.
  // Only the first min(ids, logits) candidates take part. Nothing when none passes.
  static std::optional<Choice> filterTopK(const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
                                          const std::unordered_map<int, std::string>& vocabulary,
                                          Script preferredScript);
};

}  // namespace quenvox
