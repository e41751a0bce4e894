#pragma once

// The JSON document form of a custom vocabulary:
//
//   {"alpha": 0.5, "terms": [{"text": "Acme Cloud", "aliases": ["acme"]}],
//    "minCtcScore": -12, "minSimilarity": 0.52, "minCombinedConfidence": 0.54, "minTermLength": 3}
//
// Only "terms" is required; unknown keys are ignored and null counts as absent.

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

namespace quenvox {

struct CustomVocabularyConfig {
  std::optional<float> alpha{};
  std::vector<CustomVocabularyTerm> terms{};
  std::optional<float> minCtcScore{};
  std::optional<float> minSimilarity{};
  std::optional<float> minCombinedConfidence{};
  std::optional<std::int64_t> minTermLength{};

  // Throws platform::JSONError naming the coding path of the first fault.
  static CustomVocabularyConfig decode(const nlohmann::json& document);
  // Leaves out every absent value.
  nlohmann::json encode() const;

  bool operator==(const CustomVocabularyConfig&) const = default;
};

}  // namespace quenvox
