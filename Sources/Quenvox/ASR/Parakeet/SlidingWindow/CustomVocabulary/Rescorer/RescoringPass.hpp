#pragma once

// What the rescoring passes share (internal to the rescorer's sources): the arguments every
// evaluation takes, the working state of a pass, and the steps that build, evaluate and queue
// a candidate.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace quenvox::rescoring {

using Rescorer = VocabularyRescorer;

// The CTC evidence and weights of one pass.
struct EvaluationArguments {
  const CtcLogProbMatrix& logProbs;
  double frameDuration;
  float cbw;
  double marginSeconds;
};

struct PassState {
  std::vector<Rescorer::ModifiedWord> modifiedWords;
  std::set<std::int64_t> replacedIndices;
  std::vector<Rescorer::RescoringResult> replacements;
  std::vector<Rescorer::PendingReplacement> pending;

  explicit PassState(const std::vector<Rescorer::WordTiming>& words);
};

// The term's CTC ids, else its supplied token ids; nothing when the chosen list is absent or
// empty (present but empty CTC ids do not fall back).
const std::vector<std::int64_t>* termTokens(const CustomVocabularyTerm& term);

// Whether the term's text has fewer characters than the vocabulary's minimum.
bool isTooShort(const CustomVocabularyTerm& term, std::int64_t minTermLength);

// Words [first, first + count) joined by single spaces.
std::string joinedWords(const std::vector<Rescorer::WordTiming>& words, std::int64_t first, std::int64_t count);

// A candidate over words [first, first + count).
Rescorer::CTCMatchCandidate makeCandidate(Rescorer::CandidateOrigin origin, const std::vector<Rescorer::WordTiming>& words,
                                          std::int64_t first, std::int64_t count, const CustomVocabularyTerm& term,
                                          const std::vector<std::int64_t>& tokens, float similarity,
                                          std::optional<std::string> matchedAlias);

// Evaluates the candidate, records its evidence and queues it when it should replace.
// Returns whether it was queued.
bool evaluateAndQueue(const Rescorer& rescorer, Rescorer::CTCMatchCandidate candidate,
                      const EvaluationArguments& arguments, std::vector<Rescorer::PendingReplacement>& pending,
                      std::optional<Rescorer::CandidateEvidenceCollector>& candidateEvidence);

}  // namespace quenvox::rescoring
