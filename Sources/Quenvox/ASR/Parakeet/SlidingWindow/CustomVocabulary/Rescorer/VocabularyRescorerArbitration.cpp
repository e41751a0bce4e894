// Evidence records of evaluated candidates, the arbitration between replacements that claim
// the same words, and the text rebuilt from the replaced words.

#include <algorithm>
#include <cmath>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace quenvox {
namespace {

using VocabularyText::normalizeForSimilarity;

// Returns nothing both for an absent value and for NaN or an infinity, so the evidence fields
// filled from it hold either a finite number or nothing.
std::optional<float> finite(const std::optional<float>& value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The double overload applies the same rule to the span start and end times stored in evidence.
std::optional<double> finite(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// first ..< last + 1 when the indices are one ascending run.
std::optional<VocabularyRescorer::IndexRange> consecutiveRun(const std::vector<std::int64_t>& indices) {
  // An empty list has no range, and so does any gap or repeat: {3, 4, 5} gives 3 ..< 6, while {3,
  // 4, 6} and {3, 3} give nothing.
  if (indices.empty()) return std::nullopt;
  for (std::size_t i = 1; i < indices.size(); ++i) {
    if (indices[i] != indices[i - 1] + 1) return std::nullopt;
  }
  return VocabularyRescorer::IndexRange{indices.front(), indices.back() + 1};
}

// Where the covered words stand in the base text, when every word has a place and the text
// between the first and the last reads as the candidate's phrase.
std::optional<VocabularyText::ByteRange> baseTextRange(const VocabularyRescorer::CandidateEvidenceCollector& collector,
                                                       const std::optional<VocabularyRescorer::IndexRange>& words,
                                                       const std::string& phrase) {
  // The upper bound is checked against the aligned ranges before any indexing, so every index read
  // below lies inside baseWordUTF8Ranges. A range built by consecutiveRun always has upper above
  // lower, so at least one word is read.
  if (!words || words->lowerBound < 0) return std::nullopt;
  const auto& ranges = collector.baseWordUTF8Ranges;
  if (words->upperBound > static_cast<std::int64_t>(ranges.size())) return std::nullopt;
  // One word without its own byte range drops the range of the whole run.
  for (std::int64_t i = words->lowerBound; i < words->upperBound; ++i) {
    if (!ranges[static_cast<std::size_t>(i)]) return std::nullopt;
  }
  // The range runs from the first byte of the first word to the last byte of the last one, so it
  // includes whatever stands between them in the base text.
  const VocabularyText::ByteRange range{ranges[static_cast<std::size_t>(words->lowerBound)]->lowerBound,
                                        ranges[static_cast<std::size_t>(words->upperBound - 1)]->upperBound};
  const auto slice = VocabularyText::substring(collector.baseText, range);
  // Both sides go through normalizeForSimilarity, so differences that normalisation removes do not
  // block the range. A substring call that yields nothing also yields nothing here.
  if (!slice || normalizeForSimilarity(*slice) != normalizeForSimilarity(phrase)) return std::nullopt;
  return range;
}

// Similarity in steps of 0.05, halves rounded away from zero: 0.86 is 17, 0.82 is 16.
long similarityBucket(float similarity) { return std::lround(similarity / 0.05f); }

// The term text between the punctuation that opened the first replaced word and closed the
// last one, so that "okonqo," becomes "Okonkwo," and not "Okonkwo". Punctuation the term
// already ends with is not doubled.
std::string withSurroundingPunctuation(std::string_view firstWord, std::string_view lastWord, bool singleWord,
                                       const std::string& replacement) {
  namespace Text = platform::UnicodeText;
  // A word of punctuation only is kept whole, on the side where it stood.
  const auto firstCore = Text::trimmedPunctuation(firstWord);
  // The leading punctuation is every byte of firstWord before its core, found from where the core
  // starts inside firstWord. For example, "(okonqo" gives "(".
  std::string_view leading =
      firstCore.empty() ? firstWord : firstWord.substr(0, static_cast<std::size_t>(firstCore.data() - firstWord.data()));
  std::string_view trailing;
  // A single word made only of punctuation already sits whole in leading. Trailing stays empty in
  // that case so the word is not written twice.
  if (!singleWord || !firstCore.empty()) {
    const auto lastCore = Text::trimmedPunctuation(lastWord);
    trailing = lastCore.empty() ? lastWord
                                : lastWord.substr(static_cast<std::size_t>(lastCore.data() - lastWord.data()) +
                                                  lastCore.size());
  }
  // If the replacement already begins or ends with the same punctuation, that side is dropped. For
  // example, the replacement "Okonkwo," with trailing "," keeps one comma.
  if (!leading.empty() && std::string_view(replacement).starts_with(leading)) leading = {};
  if (!trailing.empty() && std::string_view(replacement).ends_with(trailing)) trailing = {};
  return std::string(leading) + replacement + std::string(trailing);
}

}  // namespace

// Each record's ID is its position in collector.candidates, so IDs rise by one per call and index
// that vector directly. Without a collector, nothing is recorded and no ID is returned.
std::optional<std::int64_t> VocabularyRescorer::recordCandidateEvidence(
    const CTCMatchCandidate& candidate, const CTCMatchResult& result,
    std::optional<CandidateEvidenceCollector>& candidateEvidence) {
  if (!candidateEvidence) return std::nullopt;
  auto& collector = *candidateEvidence;
  const auto id = static_cast<std::int64_t>(collector.candidates.size());
  // Indices that are not one ascending run leave wordRange at {0, 0} and baseTextUTF8Range empty.
  const auto run = consecutiveRun(candidate.spanIndices);
  // At this point applied only means the comparison passed. reconcileLegacyOutcomes later turns
  // each passed record into applied or supersededByOverlap, once arbitration is known.
  const bool passed = result.comparisonWasPerformed && result.shouldReplace;

  CandidateEvidence record{
      .candidateID = id,
      .origin = candidate.origin,
      .basePhrase = candidate.originalPhrase,
      .canonicalTerm = candidate.vocabTerm,
      .matchedAlias = candidate.matchedAlias,
      .similarity = candidate.similarity,
      .rawVocabularyCTCScore = finite(result.rawVocabularyCTCScore),
      .rawOriginalCTCScore = finite(result.rawOriginalCTCScore),
      .effectiveBoost = finite(result.effectiveBoost),
      .wordRange = run.value_or(IndexRange{0, 0}),
      .tokenRange = candidate.tokenRange,
      .baseTextUTF8Range = baseTextRange(collector, run, candidate.originalPhrase),
      .startTime = finite(candidate.spanStartTime),
      .endTime = finite(candidate.spanEndTime),
      .comparisonPassed = passed,
      .legacyOutcome = passed                            ? LegacyApplicationOutcome::applied
                       : result.comparisonWasPerformed ? LegacyApplicationOutcome::rejectedByComparison
                                                         : LegacyApplicationOutcome::unavailableEvidence,
      .reason = result.reason,
  };
  // Evidence never shows a comparison text built from a number that is not finite.
  if (!record.rawVocabularyCTCScore || !record.rawOriginalCTCScore || !record.effectiveBoost) {
    // If any one of the three numeric fields is missing, the reason is rewritten, even when the
    // other two are finite.
    record.reason = nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, passed);
  }
  collector.candidates.push_back(std::move(record));
  return id;
}

// Accepts replacements greedily in priority order, and never accepts two that share a word index.
VocabularyRescorer::PendingReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    const std::vector<PendingReplacement>& pending, const std::set<std::int64_t>& occupiedIndices) {
  std::vector<const PendingReplacement*> ordered;
  ordered.reserve(pending.size());
  for (const auto& replacement : pending) ordered.push_back(&replacement);
  // Order: higher similarity bucket first, then the shorter span, then the higher exact
  // similarity. stable_sort keeps the pending order among full ties. For example, A (0.86, span 2)
  // and B (0.84, span 1) both fall in bucket 17, so B goes first, and C (0.91, bucket 18) goes
  // ahead of both.
  std::stable_sort(ordered.begin(), ordered.end(), [](const PendingReplacement* a, const PendingReplacement* b) {
    const long bucketA = similarityBucket(a->similarity), bucketB = similarityBucket(b->similarity);
    if (bucketA != bucketB) return bucketA > bucketB;
    if (a->candidate.spanLength != b->candidate.spanLength) return a->candidate.spanLength < b->candidate.spanLength;
    return a->similarity > b->similarity;
  });

  PendingReplacementArbitration arbitration;
  // Indices replaced earlier start out taken, so they are never claimed again. Once a replacement
  // is accepted it claims all of its indices, and any later one that shares even one of them is
  // dropped whole, not trimmed.
  std::set<std::int64_t> taken = occupiedIndices;
  for (const auto* replacement : ordered) {
    const auto& indices = replacement->candidate.spanIndices;
    if (std::any_of(indices.begin(), indices.end(), [&](std::int64_t index) { return taken.contains(index); })) continue;
    taken.insert(indices.begin(), indices.end());
    arbitration.accepted.push_back(*replacement);
  }
  return arbitration;
}

// Only records whose comparison passed are touched. Rejected and unavailable records keep the
// outcome they were recorded with.
void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<std::int64_t>& appliedCandidateIDs) {
  for (auto& record : candidates) {
    if (!record.comparisonPassed) continue;
    record.legacyOutcome = appliedCandidateIDs.contains(record.candidateID) ? LegacyApplicationOutcome::applied
                                                                           : LegacyApplicationOutcome::supersededByOverlap;
  }
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    const std::vector<PendingReplacement>& pending, std::vector<ModifiedWord>& modifiedWords,
    std::set<std::int64_t>& replacedIndices, std::vector<RescoringResult>& replacements,
    std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
  // The indices already in replacedIndices act as occupied words for the arbitration.
  const auto arbitration = arbitratePendingReplacements(pending, replacedIndices);
  std::set<std::int64_t> applied;
  const auto wordCount = static_cast<std::int64_t>(modifiedWords.size());
  for (const auto& accepted : arbitration.accepted) {
    const auto& indices = accepted.candidate.spanIndices;
    // An accepted replacement with no indices, or with any index outside modifiedWords, changes no
    // word and adds no RescoringResult.
    const bool inside = std::all_of(indices.begin(), indices.end(),
                                    [wordCount](std::int64_t index) { return index >= 0 && index < wordCount; });
    if (!indices.empty() && inside) {
      auto& first = modifiedWords[static_cast<std::size_t>(indices.front())];
      // The whole replacement goes into the first covered word, with that word's outer
      // punctuation, and the other covered words are emptied. For example, "Oko" and "nqo,"
      // replaced by "Okonkwo" become "Okonkwo," and "".
      first.word = withSurroundingPunctuation(first.word, modifiedWords[static_cast<std::size_t>(indices.back())].word,
                                              indices.size() == 1, accepted.result.replacement);
      for (std::size_t i = 1; i < indices.size(); ++i) modifiedWords[static_cast<std::size_t>(indices[i])].word.clear();
      // The replaced indices are added to replacedIndices, the same set arbitration treated as
      // occupied.
      replacedIndices.insert(indices.begin(), indices.end());
      replacements.push_back({.originalWord = accepted.candidate.originalPhrase,
                              .originalScore = accepted.result.originalScore,
                              .replacementWord = accepted.result.replacement,
                              .replacementScore = accepted.result.boostedVocabScore,
                              .shouldReplace = true,
                              .reason = accepted.result.reason});
    }
    if (accepted.candidateID) applied.insert(*accepted.candidateID);
  }
  // Reconciliation needs the full applied set, so it runs only after every accepted replacement
  // has been handled.
  if (candidateEvidence) reconcileLegacyOutcomes(candidateEvidence->candidates, applied);

  // The text is rebuilt from non-empty words joined by single spaces. Emptied words disappear, and
  // the spacing of the input transcript is not kept.
  std::string text;
  for (const auto& word : modifiedWords) {
    if (word.word.empty()) continue;
    if (!text.empty()) text.push_back(' ');
    text += word.word;
  }
  debug([&] { return "Final: " + text; });
  debug([&] { return "Replacements: " + std::to_string(replacements.size()); });
  debug([] { return std::string(43, '='); });
  // wasModified reflects only replacements made in this call, and detectedTerms is left empty
  // here.
  return {.text = std::move(text), .replacements = replacements, .wasModified = !replacements.empty(), .detectedTerms = {}};
}

}  // namespace quenvox
