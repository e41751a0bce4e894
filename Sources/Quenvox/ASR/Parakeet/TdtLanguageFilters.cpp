// The two filters a decode with a language applies to each joint decision.

#include <algorithm>
#include <cmath>
#include <limits>

#include "Quenvox/ASR/Parakeet/ParakeetModelTable.hpp"
#include "Quenvox/ASR/Parakeet/TdtDecoderV3.hpp"
#include "Quenvox/Shared/TokenLanguageFilter.hpp"

namespace quenvox {

namespace {

// The piece of a token, or null when the vocabulary has none.
const std::string* pieceOf(const TokenVocabulary& vocabulary, std::int64_t id) {
  // The vocabulary is keyed by int, so an id outside int's range is treated as having no piece
  // rather than being narrowed by the cast and possibly landing on an unrelated entry.
  if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) return nullptr;
  const auto found = vocabulary.find(static_cast<int>(id));
  return found == vocabulary.end() ? nullptr : &found->second;
}

}  // namespace

const std::unordered_set<std::int64_t>& TdtDecoderV3::englishBlocklistIds() {
  // The model table's blocklist is copied into this set on the first call, and every later call
  // shares it.
  static const std::unordered_set<std::int64_t> ids(ParakeetModelTable::englishBlocklist.begin(),
                                                    ParakeetModelTable::englishBlocklist.end());
  return ids;
}

void TdtDecoderV3::tokenLanguageFilter(std::int64_t& label, float& score, const std::vector<int>* topKIds,
                                       const std::vector<float>* topKLogits, std::optional<Language> language,
                                       const TokenVocabulary* vocabulary, std::int64_t blankId) {
  // The blank, or any missing input, leaves the label and score untouched. A decode without a
  // language or without top-K lists therefore passes its decisions through unchanged.
  if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits || topKIds->empty() ||
      vocabulary->empty()) {
    return;
  }
  const std::string* piece = pieceOf(*vocabulary, label);
  // A label the vocabulary does not know has no piece whose script could be checked, so it stays.
  if (!piece) return;
  const Script wanted = script(*language);
  // A piece that is only word marks, or is written in the script, stays.
  if (TokenLanguageFilter::isEligible(*piece, wanted)) return;
  const auto choice = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, wanted);
  // When filterTopK offers no candidate, the original label and score stand.
  if (!choice) return;
  label = choice->tokenId;
  // A non-finite probability becomes 0 and a finite one is clamped into [0, 1], so a value of 1.02
  // is stored as 1.
  score = std::isfinite(choice->probability) ? std::clamp(choice->probability, 0.0f, 1.0f) : 0.0f;
}

void TdtDecoderV3::applyEnglishBlocklist(std::int64_t& label, float& score, const std::vector<int>& topKIds,
                                         const std::vector<float>& topKLogits, const TokenVocabulary& vocabulary,
                                         std::int64_t blankId) {
  const auto& blocklist = englishBlocklistIds();
  if (label == blankId || !blocklist.contains(label)) return;
  // Only positions present in both lists are scanned, so lists of unequal length are read only up
  // to the shorter one.
  const std::size_t n = std::min(topKIds.size(), topKLogits.size());
  if (n == 0) return;

  std::optional<std::size_t> best;
  for (std::size_t j = 0; j < n; ++j) {
    const std::int64_t id = topKIds[j];
    if (id == blankId || blocklist.contains(id)) continue;
    const std::string* piece = pieceOf(vocabulary, id);
    if (!piece || !TokenLanguageFilter::isEligible(*piece, Script::latin)) continue;
    // Only a strictly greater logit replaces the current best, so ties keep the earlier position.
    if (!best || topKLogits[j] > topKLogits[*best]) best = j;
  }
  if (!best) return;

  // Softmax over every logit of the list, not only the first n.
  float maximum = -std::numeric_limits<float>::infinity();
  for (const float logit : topKLogits) maximum = std::max(maximum, logit);
  float sum = 0;
  // Subtracting the maximum keeps exp from overflowing. For logits 2, 1, 0 the terms are 1, 0.37
  // and 0.14, summing to 1.51, so a best candidate at logit 1 scores about 0.24.
  for (const float logit : topKLogits) sum += std::exp(logit - maximum);
  label = topKIds[*best];
  const float probability = sum > 0 ? std::exp(topKLogits[*best] - maximum) / sum : 0.0f;
  score = std::isnan(probability) ? 0.0f : probability;
}

}  // namespace quenvox
