/*
 * Picks, from one decoder step's top-K candidates, the best token whose vocabulary text is empty
 * or written in the preferred script once word-boundary markers are stripped. It also gives that
 * token a softmax probability. isEligible makes the script test for a single piece. filterTopK
 * first scans for the highest eligible logit, then runs a second pass that normalises over every
 * candidate, eligible or not.
 */
#include "Quenvox/Shared/TokenLanguageFilter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Quenvox/Shared/ASRConstants.hpp"

namespace quenvox {

bool TokenLanguageFilter::isEligible(const std::string& piece, Script script) {
  // A piece made only of boundary markers becomes empty here, so it passes for any script.
  const std::string text = ASRConstants::replacingWordBoundaries(piece, "");
  return text.empty() || isWritten(text, script);
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::filterTopK(
    const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
    const std::unordered_map<int, std::string>& vocabulary, Script preferredScript) {
  const std::size_t n = std::min(topKIds.size(), topKLogits.size());
  if (n == 0) return std::nullopt;

  std::optional<std::size_t> best;
  for (std::size_t j = 0; j < n; ++j) {
    const auto found = vocabulary.find(topKIds[j]);
    if (found == vocabulary.end()) continue;
    if (!isEligible(found->second, preferredScript)) continue;
    // The strict comparison keeps the earlier candidate when two eligible logits are equal.
    if (!best || topKLogits[j] > topKLogits[*best]) best = j;
  }
  if (!best) return std::nullopt;

  // Softmax over all n candidates, the filtered-out ones included.
  float maximum = -std::numeric_limits<float>::infinity();
  for (std::size_t j = 0; j < n; ++j) {
    if (topKLogits[j] > maximum) maximum = topKLogits[j];  // NaN never becomes the maximum
  }
  float probability = 0;
  // The maximum stays non-finite when the logits are all NaN or -inf, or when one is +inf; the
  // probability is then left at 0.
  if (std::isfinite(maximum)) {
    float sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += std::exp(topKLogits[j] - maximum);
    if (sum > 0) {
      // Subtracting the maximum keeps exp from overflowing. For example, logits {2, 1} with the
      // first chosen give 1 / (1 + e^-1) ≈ 0.73.
      probability = std::exp(topKLogits[*best] - maximum) / sum;
      // A NaN probability is reported as 1, and any other result is held within [0, 1].
      probability = std::isnan(probability) ? 1.0f : std::clamp(probability, 0.0f, 1.0f);
    }
  }
  return Choice{topKIds[*best], probability};
}

}  // namespace quenvox
