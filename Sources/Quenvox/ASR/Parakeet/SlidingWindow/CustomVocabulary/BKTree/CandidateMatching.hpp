#pragma once

// Which vocabulary terms a transcript word might be a misrecognition of: every term whose
// similarity to the word, to the word joined with the following words, or to the phrase they
// form passes the term's threshold. Found by scanning the vocabulary, or through a BK-tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

namespace quenvox {

struct CandidateMatch {
  CustomVocabularyTerm term;
  float similarity = 0;         // the score that passed the term's threshold
  std::int64_t spanLength = 1;  // transcript words covered, from the queried word on (1 to 4)
  bool operator==(const CandidateMatch&) const = default;
};

struct CandidateQuery {
  std::string_view normalizedWord{};             // the word after normalizeForSimilarity
  std::vector<std::string> adjacentNormalized{}; // the normalised words after it; the first three count
  float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;  // for terms without their own
  std::optional<float> searchFloor{};            // the lowest threshold of any term; sizes tree searches
};

// Best first: higher similarity, then longer span, then order of finding (vocabulary order for
// the scan). A term may appear more than once. With a tree, the tree is searched with radii
// capped by `treeMaxDistance` (one more for phrases); without one, every term is scanned.
std::vector<CandidateMatch> findCandidateTermsForWord(const CandidateQuery& query,
                                                      const std::vector<CustomVocabularyTerm>& vocabulary,
                                                      const BKTree* tree = nullptr,
                                                      std::int64_t treeMaxDistance = ContextBiasingConstants::bkTreeMaxDistance);

}  // namespace quenvox
