#pragma once

// Turns per-frame CTC scores into text: token ids to display text, best-path (greedy)
// decoding, and prefix beam search that can add a word-level bigram language-model score at
// word boundaries. Scores come as rows (one per frame, indexed by token id) or as a model
// output array shaped [batch, frames, classes] (the first batch entry is read). None of the
// decoders throws; empty input gives empty text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"

namespace quenvox {

using CtcLogProbRows = std::vector<std::vector<float>>;

// log(e^a + e^b) in 32-bit floats; either side at -infinity gives the other.
float logAddExp(float a, float b);

// The pieces of the ids joined (ids without a piece skipped), every "▁" a space, spaces and
// tabs trimmed at both ends.
std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const TokenVocabulary& vocabulary);

// The argmax of each frame (the lowest id among equal maxima; frames without scores are
// passed over), repeats collapsed and blanks dropped.
std::string ctcGreedyDecode(const CtcLogProbRows& logProbs, const TokenVocabulary& vocabulary, std::int64_t blankId);
std::string ctcGreedyDecode(const platform::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                            std::int64_t blankId);

// One hypothesis of the beam search.
struct CtcBeam {
  std::vector<std::int64_t> prefix;  // the collapsed labels
  float pBlank = 0;     // log-probability of the paths of this prefix that end in a blank
  float pNonBlank = 0;  // ... that end in the prefix's last token
  float lmScore = 0;    // language-model and word-bonus score so far
  std::vector<std::string> wordPieces;  // the word being spelled, its marker removed
  std::optional<std::string> prevWord;  // the last finished word: the bigram history

  float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
  float total() const { return totalAcoustic() + lmScore; }
  std::optional<std::int64_t> lastToken() const {
    return prefix.empty() ? std::nullopt : std::optional<std::int64_t>(prefix.back());
  }
};

// Prefix beam search over natural-log probabilities, keeping `beamWidth` prefixes and
// extending each by the `tokenCandidates` best tokens of a frame (both below 1 count as 1).
// The width of the first frame is the number of classes: a shorter frame's missing scores,
// and scores that are not numbers, count as -infinity. With a language model (`lm` not null)
// a finished word adds wordBonus + lmWeight x log P(word | previous word) when the next word
// starts, and the last word at the end.
std::string ctcBeamSearch(const CtcLogProbRows& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates);
std::string ctcBeamSearch(const platform::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates);

// The first batch entry of a [batch, frames, classes] array as rows; no rows for any other
// shape.
CtcLogProbRows ctcLogProbRows(const platform::MLMultiArray& logProbs);

}  // namespace quenvox
