// Candidates anchored on keyword-spotter detections: where the spotter hears a term, the
// transcript words at that time are compared with the term even when their spelling alone
// would not have made them a candidate.

#include <algorithm>

#include <fmt/format.h>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescoringPass.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace quenvox {
namespace {

// Score threshold handed to the spotter; every detection it returns is then tried, best score
// first.
constexpr float rescueMinSpotterScore = -10.0f;
constexpr double rescueFallbackRadius = 0.5;  // seconds to the nearest word of a detection between words
// A detection covering more words than this is skipped, so a rescue replaces at most this many
// transcript words.
constexpr std::size_t rescueMaxWords = 4;

}  // namespace

// Maps each spotter detection to the transcript words at its time and turns a close enough run
// into a spotterRescue candidate. Detections drop out on term length, word count, an already
// claimed key, an exact match, missing tokens, all-stopword runs or similarity below the floor.
// Survivors go through rescoring::evaluateAndQueue, which may add to pendingReplacements and
// candidateEvidence.
void VocabularyRescorer::collectSpotterAnchoredCandidates(
    const std::vector<WordTiming>& wordTimings, const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
    double marginSeconds, const std::unordered_set<std::string>& vocabularyNormalizedSet,
    std::vector<PendingReplacement>& pendingReplacements,
    std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
  using VocabularyText::normalizeForSimilarity;
  auto detections =
      spotter_.spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary_, rescueMinSpotterScore).detections;
  if (detections.empty()) return;
  // Highest score first, so the strongest detection of a term over a run claims its key below;
  // stable_sort keeps the spotter's order among equal scores.
  std::stable_sort(detections.begin(), detections.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });

  const rescoring::EvaluationArguments arguments{logProbs, frameDuration, cbw, marginSeconds};
  const auto& common = stopwords();
  // Keys are the lower-cased term, first word index and word count, e.g. "alpha:12:2"; a weaker
  // detection of the same term over the same run is skipped.
  std::unordered_set<std::string> claimed;
  for (const auto& detection : detections) {
    const auto& term = detection.term;
    if (rescoring::isTooShort(term, vocabulary_.minTermLength)) continue;
    const auto indices = wordIndices(wordTimings, detection.startTime, detection.endTime, rescueFallbackRadius);
    if (indices.empty() || indices.size() > rescueMaxWords) continue;
    // Only the best detection of a term over a given run of words is considered.
    if (!claimed.insert(fmt::format("{}:{}:{}", term.textLowercased(), indices.front(), indices.size())).second) continue;

    const auto first = indices.front();
    const auto count = static_cast<std::int64_t>(indices.size());
    const auto phrase = rescoring::joinedWords(wordTimings, first, count);
    const auto normalized = normalizeForSimilarity(phrase);
    // Forms cover the term's canonical text and the aliases of every vocabulary entry with the
    // same lower-cased text, so similarity is taken against the closest spelling.
    const auto forms = VocabularyText::buildNormalizedForms(term, vocabulary_.terms);
    const auto isForm = [&](const std::string& text) {
      return std::any_of(forms.begin(), forms.end(), [&](const auto& form) { return form.normalized == text; });
    };
    // Another term's words, the term itself, or one of its forms already: nothing to rescue.
    if (vocabularyNormalizedSet.contains(normalized) || normalized == normalizeForSimilarity(term.text()) ||
        isForm(normalized)) {
      continue;
    }
    const auto* tokens = rescoring::termTokens(term);
    if (!tokens) continue;

    std::vector<std::string> words;
    // Each word is normalised on its own so it can be looked up in the stopword set; a run whose
    // every word is in that set is skipped.
    for (const auto index : indices) words.push_back(normalizeForSimilarity(wordTimings[static_cast<std::size_t>(index)].word));
    const bool allCommon =
        std::all_of(words.begin(), words.end(), [&](const std::string& word) { return common.contains(word); });
    if (allCommon) continue;  // for one word: that word is a stopword

    // The comparison is strict, so on a tie the earlier form wins; when the canonical form, listed
    // first, is best, alias stays empty.
    float similarity = 0;
    std::optional<std::string> alias;
    for (const auto& form : forms) {
      const float candidate = VocabularyText::stringSimilarity(normalized, form.normalized);
      if (candidate > similarity) {
        similarity = candidate;
        alias = form.matchedAlias;
      }
    }
    // Worked example: a two-word run uses the multi-word setting; with that at 0.7 and a term
    // minimum of 0.8 the floor is 0.8, and with no term minimum it is 0.7.
    const float configured =
        count == 1 ? config_.spotterRescueMinSimilarity : config_.spotterRescueMultiWordMinSimilarity;
    const float floor = std::max(configured, term.minSimilarity().value_or(0.0f));
    if (similarity < floor) {
      debug([&] {
        return fmt::format("  [SPOTTER-RESCUE] Skipping '{}' for '{}': similarity {:.2f} < floor {:.2f} ({} words)",
                           term.text(), phrase, similarity, floor, count);
      });
      continue;
    }
    auto candidate = rescoring::makeCandidate(CandidateOrigin::spotterRescue, wordTimings, first, count, term, *tokens,
                                              similarity, alias);
    if (rescoring::evaluateAndQueue(*this, std::move(candidate), arguments, pendingReplacements, candidateEvidence)) {
      debug([&] {
        return fmt::format("  [SPOTTER-RESCUE] '{}' -> '{}' (spotter score {:.2f}, sim={:.2f})", phrase, term.text(),
                           detection.score, similarity);
      });
    }
  }
}

std::vector<std::int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& words, double start,
                                                          double end, double fallbackRadius) const {
  if (words.empty() || !(start < end)) return {};
  std::vector<std::int64_t> run;
  for (std::size_t j = 0; j < words.size(); ++j) {
    const auto& word = words[j];
    // Relies on words being ordered by start time: once one starts after the detection, no later
    // word can overlap.
    if (word.startTime > end) break;
    // Both comparisons are inclusive, so a word that only touches an end of the detection counts
    // as overlapping.
    if (word.endTime < start) continue;
    const auto index = static_cast<std::int64_t>(j);
    // With time-ordered words the overlapping ones are consecutive; a gap ends the run.
    if (!run.empty() && index != run.back() + 1) break;
    run.push_back(index);
  }
  if (!run.empty()) return run;

  const auto nearest = nearestWord(words, (start + end) * 0.5);
  if (!nearest) return {};
  const auto& word = words[static_cast<std::size_t>(nearest->index)].word;
  if (nearest->delta <= fallbackRadius) {
    debug([&] {
      return fmt::format("  [SPOTTER-RESCUE] detection {:.2f}–{:.2f}s overlaps no word; using nearest '{}' ({:.2f}s away)",
                         start, end, word, nearest->delta);
    });
    return {nearest->index};
  }
  debug([&] {
    return fmt::format(
        "  [SPOTTER-RESCUE] detection {:.2f}–{:.2f}s overlaps no word; nearest '{}' is {:.2f}s away (> {:.2f}s), skipped",
        start, end, word, nearest->delta, fallbackRadius);
  });
  return {};
}

}  // namespace quenvox
