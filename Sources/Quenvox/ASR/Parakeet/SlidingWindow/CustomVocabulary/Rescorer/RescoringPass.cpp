/*
 * Supplies the steps that every rescoring pass repeats. These are: seeding a pass's editable copy
 * of the words, picking a term's token list, filtering out short terms, and turning a run of words
 * into a candidate that is evaluated, recorded and, on a replace verdict, queued. makeCandidate
 * builds the phrase, the word indices and the joined token range of words [first, first + count).
 * evaluateAndQueue runs the CTC comparison and records evidence before it looks at the verdict. It
 * then appends to the pass's pending list only when the candidate should replace.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescoringPass.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::rescoring {

// Copies each word's text and times in the same order, so an index into modifiedWords names the
// same word as in the timings. Token ranges are not carried over.
PassState::PassState(const std::vector<Rescorer::WordTiming>& words) {
  modifiedWords.reserve(words.size());
  for (const auto& word : words) modifiedWords.push_back({word.word, word.startTime, word.endTime});
}

const std::vector<std::int64_t>* termTokens(const CustomVocabularyTerm& term) {
  const auto& tokens = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
  if (!tokens || tokens->empty()) return nullptr;
  return &*tokens;
}

bool isTooShort(const CustomVocabularyTerm& term, std::int64_t minTermLength) {
  // A non-positive minimum turns the filter off. With minimum 3, "AI" counts 2 < 3 and is too
  // short, while "Kubernetes" stops counting at 3 and passes.
  if (minTermLength <= 0) return false;
  // Counting stops at the minimum, so long terms cost nothing extra.
  const auto limit = static_cast<std::size_t>(minTermLength);
  return platform::UnicodeText::characterCount(term.text(), limit) < limit;
}

// Indices are not checked: callers keep [first, first + count) inside words. Count 0 gives an
// empty string, and words "new", "york" with first 0, count 2 give "new york".
std::string joinedWords(const std::vector<Rescorer::WordTiming>& words, std::int64_t first, std::int64_t count) {
  std::string phrase;
  for (std::int64_t i = first; i < first + count; ++i) {
    if (i > first) phrase.push_back(' ');
    phrase += words[static_cast<std::size_t>(i)].word;
  }
  return phrase;
}

Rescorer::CTCMatchCandidate makeCandidate(Rescorer::CandidateOrigin origin, const std::vector<Rescorer::WordTiming>& words,
                                          std::int64_t first, std::int64_t count, const CustomVocabularyTerm& term,
                                          const std::vector<std::int64_t>& tokens, float similarity,
                                          std::optional<std::string> matchedAlias) {
  // With first 4 and count 2, indices is {4, 5}. Count must be at least 1, since the end time
  // reads word first + count - 1.
  std::vector<std::int64_t> indices;
  for (std::int64_t i = first; i < first + count; ++i) indices.push_back(i);
  auto range = Rescorer::tokenRange(indices, words);
  return {.origin = origin,
          .originalPhrase = joinedWords(words, first, count),
          .vocabTerm = term.text(),
          .matchedAlias = std::move(matchedAlias),
          .vocabTokens = tokens,
          .similarity = similarity,
          .spanLength = count,
          .spanIndices = std::move(indices),
          .tokenRange = range,
          .spanStartTime = words[static_cast<std::size_t>(first)].startTime,
          .spanEndTime = words[static_cast<std::size_t>(first + count - 1)].endTime};
}

bool evaluateAndQueue(const Rescorer& rescorer, Rescorer::CTCMatchCandidate candidate,
                      const EvaluationArguments& arguments, std::vector<Rescorer::PendingReplacement>& pending,
                      std::optional<Rescorer::CandidateEvidenceCollector>& candidateEvidence) {
  auto result = rescorer.evaluateCTCMatch(candidate, arguments.logProbs, arguments.frameDuration, arguments.cbw,
                                          arguments.marginSeconds);
  // Recording comes before the verdict, so rejected candidates also get evidence. The id is absent
  // when no collector is held.
  const auto id = Rescorer::recordCandidateEvidence(candidate, result, candidateEvidence);
  if (!result.shouldReplace) return false;
  // The similarity is kept beside the candidate in the pending entry.
  const float similarity = candidate.similarity;
  pending.push_back({id, std::move(candidate), std::move(result), similarity});
  return true;
}

}  // namespace quenvox::rescoring
