// The two searches for candidates over a transcript's words (term by term, or word by word
// through the candidate lookup), the public entry points that wrap them, and the word and
// token helpers they use.

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/CandidateMatching.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescoringPass.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {
namespace {

using rescoring::EvaluationArguments;
using rescoring::PassState;
using VocabularyText::normalizeForSimilarity;
using VocabularyText::stringSimilarity;
using Origin = VocabularyRescorer::CandidateOrigin;

constexpr float multiWordFloor = 0.55f;          // least threshold of a candidate over several words
constexpr float standsAloneSimilarity = 0.9f;    // a following word this close is the term by itself
// Also fixes the size of the SpanPhrases cache, whose slot for each length must cover every length
// a pass asks for.
constexpr std::int64_t longestSpan = 4;          // words of a multi-word span
constexpr std::size_t adjacentWordsUsed = 3;     // words after the queried one in the lookup
constexpr std::size_t pairMinimumTermLength = 4;    // characters of a term tried as a 2-word compound
constexpr std::size_t tripleMinimumTermLength = 8;  // ... as a 3-word compound

// The result used when there are no words or no frames: the transcript passes through untouched
// and no candidate is recorded.
VocabularyRescorer::RescoreOutput unchanged(const std::string& transcript) {
  return {.text = transcript, .replacements = {}, .wasModified = false, .detectedTerms = {}};
}

// The result is index-aligned with words. A word whose normalised form is empty is skipped by both
// passes, and it also ends a run of adjacent words.
std::vector<std::string> normalizedWordsOf(const std::vector<VocabularyRescorer::WordTiming>& words) {
  std::vector<std::string> normalized;
  normalized.reserve(words.size());
  for (const auto& word : words) normalized.push_back(normalizeForSimilarity(word.word));
  return normalized;
}

// The caller must keep first + count within words, since nothing here checks the bounds.
std::string joinedRange(const std::vector<std::string>& words, std::size_t first, std::size_t count) {
  std::string text;
  for (std::size_t i = first; i < first + count; ++i) {
    if (i > first) text.push_back(' ');
    text += words[i];
  }
  return text;
}

// Needs the same bound as joinedRange: first + count may not exceed the size of words.
std::vector<std::string> sliceOf(const std::vector<std::string>& words, std::size_t first, std::size_t count) {
  return {words.begin() + static_cast<std::ptrdiff_t>(first), words.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

// Collects a term's normalised forms, so a phrase can be tested for being one of this term's own
// forms.
std::unordered_set<std::string> formSet(const std::vector<VocabularyText::NormalizedForm>& forms) {
  std::unordered_set<std::string> set;
  for (const auto& form : forms) set.insert(form.normalized);
  return set;
}

// The normalised phrase of every span of the transcript, made on first use: the phrase does
// not depend on the term, so each is normalised once per pass.
class SpanPhrases {
 public:
  // Keeps a reference to words, so the object must not outlive that vector.
  explicit SpanPhrases(const std::vector<VocabularyRescorer::WordTiming>& words) : words_(words) {}

  const std::string& phrase(std::int64_t start, std::int64_t length) { return entry(start, length).phrase; }
  const std::string& normalized(std::int64_t start, std::int64_t length) { return entry(start, length).normalized; }

 private:
  struct Entry {
    std::string phrase, normalized;
  };
  // The cache is indexed by length and then by start. Each length's vector is sized to the word
  // count on its first use. length must not exceed longestSpan, and start must be inside the
  // transcript.
  Entry& entry(std::int64_t start, std::int64_t length) {
    auto& byStart = cache_[static_cast<std::size_t>(length)];
    if (byStart.empty()) byStart.resize(words_.size());
    auto& slot = byStart[static_cast<std::size_t>(start)];
    if (!slot) {
      auto phrase = rescoring::joinedWords(words_, start, length);
      auto normalized = normalizeForSimilarity(phrase);
      slot = Entry{std::move(phrase), std::move(normalized)};
    }
    return *slot;
  }

  const std::vector<VocabularyRescorer::WordTiming>& words_;
  std::array<std::vector<std::optional<Entry>>, longestSpan + 1> cache_{};
};

// The best similarity of a text to a list of forms: strictly greater replaces, so the first
// form wins ties; starts from 0 with no alias.
struct BestForm {
  // Because a later span replaces the best only when it is strictly higher, a pair or triple that
  // merely ties the best single-word form leaves span at 1.
  float similarity = 0;
  std::optional<std::string> alias;
  std::int64_t span = 1;

  void consider(float candidate, const VocabularyText::NormalizedForm& form, std::int64_t candidateSpan) {
    if (candidate > similarity) {
      similarity = candidate;
      alias = form.matchedAlias;
      span = candidateSpan;
    }
  }
};

}  // namespace

// Chooses the pass by useBKTree and records no evidence, so only the rewritten text and the
// replacements come back.
VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const CtcLogProbMatrix& logProbs,
                                                                      double frameDuration, float cbw,
                                                                      double marginSeconds, float minSimilarity) const {
  const auto words = buildWordTimings(tokenTimings);
  std::optional<CandidateEvidenceCollector> noEvidence;
  if (options_.useBKTree) {
    return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                minSimilarity, noEvidence);
  }
  return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                              minSimilarity, noEvidence);
}

// Runs the same pass as ctcTokenRescore but always with a collector, and returns only the
// evidence; the rewritten text is discarded.
VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const CtcLogProbMatrix& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
  const auto words = buildWordTimings(tokenTimings);
  std::vector<std::string> baseWords;
  for (const auto& word : words) baseWords.push_back(word.word);
  // The byte ranges are index-aligned with baseWords. baseTextRange reads them when it locates a
  // candidate in the transcript.
  auto ranges = VocabularyText::alignBaseWordsToUTF8Ranges(transcript, baseWords);
  std::optional<CandidateEvidenceCollector> collector =
      CandidateEvidenceCollector{transcript, std::move(baseWords), std::move(ranges), {}};
  if (options_.useBKTree) {
    rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                         collector);
  } else {
    rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                         collector);
  }
  return {std::move(collector->baseText), std::move(collector->baseWords), std::move(collector->candidates)};
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcLogProbMatrix& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
  // With no words or no frames, the transcript is returned unchanged, and no candidate is
  // recorded, even when evidence was requested.
  if (wordTimings.empty() || logProbs.empty()) return unchanged(transcript);
  const auto n = static_cast<std::int64_t>(wordTimings.size());
  debug([] { return std::string("=== VocabularyRescorer (Constrained CTC - Term-Centric) ==="); });
  debug([&] { return fmt::format("Words: {}, Frames: {}", n, logProbs.frameCount()); });
  debug([&] { return fmt::format("Frame duration: {:.4f}s", frameDuration); });
  debug([&] {
    return fmt::format("CBW: {}, Margin: {}s, MinSimilarity: {}", decimalText(cbw), decimalText(marginSeconds),
                       decimalText(minSimilarity));
  });

  const EvaluationArguments arguments{logProbs, frameDuration, cbw, marginSeconds};
  PassState state(wordTimings);
  const auto& terms = vocabulary_.terms;
  // The forms of every term. A phrase that is another term's form, but not one of this term's own,
  // is never rewritten into this term.
  const auto vocabularyForms = VocabularyText::buildVocabularyNormalizedSet(terms);
  const auto normalizedWords = normalizedWordsOf(wordTimings);
  SpanPhrases spans(wordTimings);

  for (const auto& term : terms) {
    if (rescoring::isTooShort(term, vocabulary_.minTermLength)) {
      debug([&] {
        return fmt::format("  Skipping '{}': too short ({} < {} chars)", term.text(),
                           platform::UnicodeText::characterCount(term.text()), vocabulary_.minTermLength);
      });
      continue;
    }
    // A term's own minimum similarity overrides the default for all of that term's candidates.
    const float termThreshold = term.minSimilarity().value_or(minSimilarity);
    const auto* tokens = rescoring::termTokens(term);
    if (!tokens) continue;
    // Each form is sorted by word count: forms of several words are searched as spans, and
    // single-word forms are searched word by word.
    const auto forms = VocabularyText::buildNormalizedForms(term, terms);
    if (forms.empty()) continue;
    const auto termNormalized = normalizeForSimilarity(term.text());
    const auto termForms = formSet(forms);
    std::vector<const VocabularyText::NormalizedForm*> multi, single;
    for (const auto& form : forms) (form.wordCount > 1 ? multi : single).push_back(&form);
    const auto termLength = platform::UnicodeText::characterCount(term.text(), tripleMinimumTermLength);

    // Spans of several words for the term's multi-word forms. A form of five or more words
    // finds no span of at most four; the term's single words are still searched below.
    if (!multi.empty()) {
      std::int64_t longestForm = 0, shortestForm = std::numeric_limits<std::int64_t>::max();
      for (const auto* form : multi) {
        longestForm = std::max(longestForm, form->wordCount);
        shortestForm = std::min(shortestForm, form->wordCount);
      }
      // Lengths run from the shortest form, but never below 2, up to one word past the longest
      // form, capped at four. For example, a single two-word form gives lengths 2 and 3, and forms
      // of two and three words give lengths 2 to 4.
      const std::int64_t hi = std::min(longestForm + 1, longestSpan);
      const std::int64_t lo = std::max<std::int64_t>(shortestForm, 2);
      // A threshold at or below 0.55 becomes 0.55, while 0.7 stays 0.7.
      const float threshold = termThreshold <= multiWordFloor ? multiWordFloor : termThreshold;
      for (std::int64_t length = lo; length <= std::min(hi, n); ++length) {
        for (std::int64_t start = 0; start + length <= n; ++start) {
          const auto& phrase = spans.normalized(start, length);
          // Spans that already read as the term are skipped, as are empty spans.
          if (phrase.empty() || phrase == termNormalized) continue;
          if (vocabularyForms.contains(phrase) && !termForms.contains(phrase)) {
            debug([&] {
              return fmt::format("  [MULTI] Skipping '{}': phrase '{}' matches another vocab term", term.text(),
                                 spans.phrase(start, length));
            });
            continue;
          }
          BestForm best;
          for (const auto* form : multi) best.consider(stringSimilarity(phrase, form->normalized), *form, length);
          if (best.similarity < threshold) continue;
          rescoring::evaluateAndQueue(*this,
                                      rescoring::makeCandidate(Origin::termCentricMultiWord, wordTimings, start, length,
                                                               term, *tokens, best.similarity, best.alias),
                                      arguments, state.pending, candidateEvidence);
        }
      }
    }

    // Single words, and two or three words written apart that together spell the term. A
    // word's best single form serves as that word's own candidate and, for the word before
    // it, as the test whether it stands for the term by itself.
    std::vector<std::optional<BestForm>> singleBest(static_cast<std::size_t>(n));
    // Computed once per word for each term on first use. The cache is rebuilt for every term
    // because the forms differ.
    const auto bestSingle = [&](std::size_t index) -> const BestForm& {
      auto& slot = singleBest[index];
      if (!slot) {
        slot.emplace();
        for (const auto* form : single) slot->consider(stringSimilarity(normalizedWords[index], form->normalized), *form, 1);
      }
      return *slot;
    };
    // A following word at least 0.9 similar to a term form will be a candidate of its own, so it
    // is not merged into a compound.
    const auto standsAlone = [&](std::size_t index) { return bestSingle(index).similarity >= standsAloneSimilarity; };
    for (std::int64_t k = 0; k < n; ++k) {
      const auto index = static_cast<std::size_t>(k);
      const auto& word = normalizedWords[index];
      if (word.empty() || word == termNormalized) continue;
      if (vocabularyForms.contains(word) && !termForms.contains(word)) {
        debug([&] {
          return fmt::format("  Skipping '{}': word '{}' matches another vocab term", term.text(), wordTimings[index].word);
        });
        continue;
      }
      BestForm best = bestSingle(index);

      const bool hasNext = k + 1 < n && !normalizedWords[index + 1].empty();
      const bool hasThird = hasNext && k + 2 < n && !normalizedWords[index + 2].empty();
      // Example: for the term "Okonkwo" (7 characters) and the words "okon" and "kwo", the pair
      // "okonkwo" is tried unless "kwo" stands alone. A triple also needs a term of at least eight
      // characters and a third word that does not stand alone.
      if (hasNext && !standsAlone(index + 1)) {
        if (termLength >= pairMinimumTermLength) {
          const std::string pair = word + normalizedWords[index + 1];
          for (const auto* form : single) best.consider(stringSimilarity(pair, form->normalized), *form, 2);
        }
        if (hasThird && termLength >= tripleMinimumTermLength && !standsAlone(index + 2)) {
          const std::string triple = word + normalizedWords[index + 1] + normalizedWords[index + 2];
          for (const auto* form : single) best.consider(stringSimilarity(triple, form->normalized), *form, 3);
        }
      }

      // The floor applies only when a compound won. A single word instead goes through the
      // length-ratio rule, and both then go through the stopword rule, which can skip the word or
      // raise the threshold further.
      float threshold = termThreshold <= multiWordFloor && best.span >= 2 ? multiWordFloor : termThreshold;
      if (best.span == 1) {
        threshold = checkLengthRatioRules(word, term.text(), best.similarity, threshold);
      }
      const auto spanWords =
          best.span > 1 ? sliceOf(normalizedWords, index, static_cast<std::size_t>(best.span)) : std::vector<std::string>{};
      const auto rule = checkStopwordRules(word, best.span, spanWords, term.text(), threshold);
      if (rule.shouldSkip) continue;
      threshold = rule.adjustedMinSimilarity;
      if (best.similarity < threshold) continue;
      rescoring::evaluateAndQueue(*this,
                                  rescoring::makeCandidate(Origin::termCentricSingleWord, wordTimings, k, best.span, term,
                                                           *tokens, best.similarity, best.alias),
                                  arguments, state.pending, candidateEvidence);
    }
  }

  // The spotter-anchored candidates join the same pending list, so arbitration weighs them against
  // the others.
  if (config_.spotterRescueEnabled &&
      static_cast<std::int64_t>(terms.size()) <= ContextBiasingConstants::largeVocabThreshold) {
    collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds, vocabularyForms,
                                     state.pending, candidateEvidence);
  }
  return finalizeReplacements(state.pending, state.modifiedWords, state.replacedIndices, state.replacements,
                              candidateEvidence);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcLogProbMatrix& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
  if (wordTimings.empty() || logProbs.empty()) return unchanged(transcript);
  const auto& terms = vocabulary_.terms;
  const auto n = static_cast<std::int64_t>(wordTimings.size());
  debug([] { return std::string("=== VocabularyRescorer (Constrained CTC - Word-Centric) ==="); });
  debug([&] { return fmt::format("Words: {}, Frames: {}, Vocab: {}", n, logProbs.frameCount(), terms.size()); });
  debug([&] { return fmt::format("Frame duration: {:.4f}s", frameDuration); });
  debug([&] {
    return fmt::format("CBW: {}, Margin: {}s, MinSimilarity: {}", decimalText(cbw), decimalText(marginSeconds),
                       decimalText(minSimilarity));
  });
  debug([&] {
    return std::string("Mode: ") + (options_.useBKTree ? "BK-tree O(W × log V)" : "Linear scan O(W × V)");
  });

  const EvaluationArguments arguments{logProbs, frameDuration, cbw, marginSeconds};
  PassState state(wordTimings);
  const auto vocabularyForms = VocabularyText::buildVocabularyNormalizedSet(terms);
  // The lookup gets the lowest of all term thresholds and the default, so terms whose own
  // threshold is lower can still be returned. Each match's final threshold is applied below.
  float searchFloor = minSimilarity;
  for (const auto& term : terms) searchFloor = std::min(searchFloor, term.minSimilarity().value_or(minSimilarity));
  const auto normalizedWords = normalizedWordsOf(wordTimings);
  // Null when the BK-tree is turned off or not built. The same lookup is called either way.
  const BKTree* tree = options_.useBKTree && options_.bkTree ? &*options_.bkTree : nullptr;

  for (std::int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const auto& word = normalizedWords[index];
    if (word.empty()) continue;
    std::vector<std::string> adjacent;
    // Collects up to three following words and stops at the first one whose normalised form is
    // empty.
    for (std::size_t j = index + 1; j < normalizedWords.size() && j <= index + adjacentWordsUsed; ++j) {
      if (normalizedWords[j].empty()) break;
      adjacent.push_back(normalizedWords[j]);
    }
    const auto matches = findCandidateTermsForWord({word, adjacent, minSimilarity, searchFloor}, terms, tree,
                                                   options_.bkTreeMaxDistance);
    if (matches.empty()) continue;
    debug([&] {
      std::string listed;
      for (std::size_t m = 0; m < std::min<std::size_t>(matches.size(), 5); ++m) {
        if (m > 0) listed += ", ";
        listed += fmt::format("{}(sim={:.2f}, span={})", matches[m].term.text(), matches[m].similarity,
                              matches[m].spanLength);
      }
      return fmt::format("  '{}' -> {} candidates: {}", wordTimings[index].word, matches.size(), listed);
    });

    for (const auto& match : matches) {
      const auto& term = match.term;
      const std::int64_t span = match.spanLength;
      // Drops matches whose span is empty or runs past the last word.
      if (span < 1 || i + span > n) continue;
      const auto* tokens = rescoring::termTokens(term);
      if (rescoring::isTooShort(term, vocabulary_.minTermLength) || !tokens) continue;
      const auto spanWords = sliceOf(normalizedWords, index, static_cast<std::size_t>(span));
      const std::string normalizedPhrase = span == 1 ? word : joinedRange(normalizedWords, index, static_cast<std::size_t>(span));
      if (normalizedPhrase == normalizeForSimilarity(term.text())) continue;
      // This term's forms are built only when the phrase is some term's form, which keeps the cost
      // off most matches.
      if (vocabularyForms.contains(normalizedPhrase) &&
          !formSet(VocabularyText::buildNormalizedForms(term, terms)).contains(normalizedPhrase)) {
        debug([&] {
          return fmt::format("  Skipping '{}': phrase '{}' matches another vocab term", term.text(),
                             rescoring::joinedWords(wordTimings, i, span));
        });
        continue;
      }
      // The same threshold rules as the term-centric single-word search, except that no alias is
      // carried into the candidate.
      float threshold = term.minSimilarity().value_or(minSimilarity);
      if (span > 1 && threshold <= multiWordFloor) threshold = multiWordFloor;
      if (span == 1) threshold = checkLengthRatioRules(word, term.text(), match.similarity, threshold);
      const auto rule = checkStopwordRules(word, span, spanWords, term.text(), threshold);
      if (rule.shouldSkip) continue;
      if (match.similarity < rule.adjustedMinSimilarity) continue;
      rescoring::evaluateAndQueue(*this,
                                  rescoring::makeCandidate(Origin::wordCentric, wordTimings, i, span, term, *tokens,
                                                           match.similarity, std::nullopt),
                                  arguments, state.pending, candidateEvidence);
    }
  }
  return finalizeReplacements(state.pending, state.modifiedWords, state.replacedIndices, state.replacements,
                              candidateEvidence);
}

// Distance is measured from each word's midpoint. The earliest word wins ties because only a
// strictly smaller distance replaces it, and an empty list gives nothing.
std::optional<VocabularyRescorer::NearestWord> VocabularyRescorer::nearestWord(const std::vector<WordTiming>& words,
                                                                               double center) {
  std::optional<NearestWord> nearest;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double delta = std::abs((words[i].startTime + words[i].endTime) * 0.5 - center);
    if (!nearest || delta < nearest->delta) nearest = NearestWord{static_cast<std::int64_t>(i), delta};
  }
  return nearest;
}

// Requires consecutive word indices, each in range and with a token range, and each range starting
// where the previous one ended. For example, [4, 6) and [6, 9) give [4, 9), while [4, 6) and [7,
// 9) give nothing.
std::optional<VocabularyRescorer::IndexRange> VocabularyRescorer::tokenRange(const std::vector<std::int64_t>& wordIndices,
                                                                             const std::vector<WordTiming>& words) {
  const auto count = static_cast<std::int64_t>(words.size());
  const auto rangeOf = [&](std::int64_t index) -> const std::optional<IndexRange>* {
    if (index < 0 || index >= count) return nullptr;
    return &words[static_cast<std::size_t>(index)].tokenRange;
  };
  if (wordIndices.empty()) return std::nullopt;
  const auto* first = rangeOf(wordIndices.front());
  if (!first || !*first) return std::nullopt;
  IndexRange accumulated = **first;
  for (std::size_t i = 1; i < wordIndices.size(); ++i) {
    if (wordIndices[i] != wordIndices[i - 1] + 1) return std::nullopt;
    const auto* range = rangeOf(wordIndices[i]);
    if (!range || !*range || (*range)->lowerBound != accumulated.upperBound) return std::nullopt;
    accumulated.upperBound = (*range)->upperBound;
  }
  return accumulated;
}

}  // namespace quenvox
