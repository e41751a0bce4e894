// The keyword search of the spotter; the log-probability inference is in
// CtcKeywordSpotterInference.cpp.

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include <algorithm>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : models_(std::move(models)), blankId_(blankId) {}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    const std::vector<float>& audioSamples, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore, const platform::CancellationToken& token) const {
  // Empty audio yields an empty matrix, which the search below returns as an empty result.
  // Cancellation can only throw here, never during the search.
  auto computed = computeLogProbs(audioSamples, token);
  return spotKeywordsFromLogProbs(std::move(computed.logProbs), computed.frameDuration, customVocabulary, minScore);
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    CtcLogProbMatrix logProbs, double frameDuration, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
  SpotKeywordsResult result;
  // An empty matrix gives no detections, a zero frame duration and zero frames, and keeps no
  // matrix in the result.
  if (logProbs.empty()) return result;
  result.frameDuration = frameDuration;
  result.totalFrames = logProbs.frameCount();
  for (const auto& term : customVocabulary.terms) {
    // Counting stops at the minimum, so long terms cost nothing extra.
    const std::int64_t minimum = customVocabulary.minTermLength;
    // A minimum of zero or less disables the length filter. Terms with fewer characters than the
    // minimum are skipped before any search.
    if (minimum > 0 && static_cast<std::int64_t>(platform::UnicodeText::characterCount(
                           term.text(), static_cast<std::size_t>(minimum))) < minimum) {
      continue;
    }
    // Present CTC ids are used even when empty; supplied token ids stand in only when absent.
    const auto& tokens = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
    if (!tokens || tokens->empty()) continue;
    const auto count = static_cast<std::int64_t>(tokens->size());
    // Terms with no more tokens than the baseline get exactly minScore. Each token beyond it
    // lowers the bar by the relaxation constant. Without minScore every term gets the same
    // default, whatever its length.
    const float threshold =
        minScore ? *minScore - ContextBiasingConstants::thresholdRelaxationPerToken *
                                   static_cast<float>(std::max<std::int64_t>(
                                       0, count - ContextBiasingConstants::baselineTokenCountForThreshold))
                 : ContextBiasingConstants::defaultMinSpotterScore;
    // Merging is on, so overlapping hits of one term become one. Hits of different terms are never
    // merged, and each is reported separately.
    for (const auto& hit : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, threshold, true, blankId_)) {
      // Times are frame indices times the frame duration. endFrame is exclusive, so endTime is
      // where the last keyword frame ends.
      result.detections.push_back({term, hit.score, result.totalFrames, hit.startFrame, hit.endFrame,
                                   static_cast<double>(hit.startFrame) * frameDuration,
                                   static_cast<double>(hit.endFrame) * frameDuration});
    }
  }
  // The matrix is moved only after the loop, because every search above reads it.
  result.logProbs = std::move(logProbs);
  return result;
}

CtcHit CtcKeywordSpotter::ctcWordSpotConstrained(const CtcLogProbMatrix& logProbs,
                                                 const std::vector<std::int64_t>& keywordTokens,
                                                 std::int64_t searchStartFrame, std::int64_t searchEndFrame) const {
  return CtcDPAlgorithm::ctcWordSpotConstrained(logProbs, keywordTokens, searchStartFrame, searchEndFrame, blankId_);
}

}  // namespace quenvox
