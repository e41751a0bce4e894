// The CTC comparison of one candidate, and the rules that raise a candidate's similarity
// threshold for common and short words.

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace quenvox {
namespace {

// Stands in the uncompared results as the original phrase's score, and as the term's score when
// the timing is unusable.
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// Turns a non-finite score into nothing, so evidence never holds a NaN or an infinity.
std::optional<float> finite(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Frame indices produced by searchWindow, each clipped to the range 0 to the frame count.
struct FrameWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The frames around the span, widened by the margin on each side and clipped to the matrix.
// Frame numbers are truncated toward zero, as integer frame indices of the times. Nothing
// when the times cannot name frames (a frame duration that is not positive and finite, or
// span times or a margin that are not numbers).
std::optional<FrameWindow> searchWindow(double start, double end, double frameDuration, double margin,
                                        std::int64_t frames) {
  // Example: start 1.0 s, end 1.5 s, frames of 0.08 s, margin 0.5 s. The margin is trunc(6.25) = 6
  // frames, lower is 12 − 6 = 6, upper is 18 + 6 = 24, and with 20 frames the window is {6, 20}. A
  // negative margin narrows the window and can leave start past end.
  if (!std::isfinite(frameDuration) || frameDuration <= 0) return std::nullopt;
  if (!std::isfinite(start) || !std::isfinite(end) || std::isnan(margin)) return std::nullopt;
  const double marginFrames = std::trunc(margin / frameDuration);
  const double lower = std::trunc(start / frameDuration) - marginFrames;
  const double upper = std::trunc(end / frameDuration) + marginFrames;
  // Clipped in floating point first, so that no out-of-range value becomes an integer.
  const auto clip = [frames](double frame) {
    // An infinite margin makes the bounds infinite, and the clamp turns them into 0 or the frame
    // count. The NaN guard keeps a NaN frame out of std::clamp.
    if (std::isnan(frame)) return std::int64_t{0};
    return static_cast<std::int64_t>(std::clamp(frame, 0.0, static_cast<double>(frames)));
  };
  return FrameWindow{clip(lower), clip(upper)};
}

// An answer without a comparison: nothing replaced, the term's own score reported unboosted.
VocabularyRescorer::CTCMatchResult notCompared(const VocabularyRescorer::CTCMatchCandidate& candidate, float termScore,
                                               std::string reason) {
  // comparisonWasPerformed is false here, so recordCandidateEvidence marks the candidate
  // unavailableEvidence. When termScore is negative infinity, rawVocabularyCTCScore is nothing.
  return {.shouldReplace = false,
          .comparisonWasPerformed = false,
          .originalScore = negativeInfinity,
          .boostedVocabScore = termScore,
          .rawVocabularyCTCScore = finite(termScore),
          .rawOriginalCTCScore = std::nullopt,
          .effectiveBoost = std::nullopt,
          .replacement = candidate.vocabTerm,
          .reason = std::move(reason)};
}

// The first word of the phrase (the whole phrase when it has no piece).
std::string_view firstPiece(std::string_view phrase) {
  // Leading spaces are skipped: "  new york" gives "new". An empty or all-space phrase is returned
  // as it is.
  const auto begin = phrase.find_first_not_of(' ');
  if (begin == std::string_view::npos) return phrase;
  const auto end = phrase.find(' ', begin);
  return phrase.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

// Used only to build debug text.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text.push_back(' ');
    text += word;
  }
  return text;
}

// Lookups compare exact strings, so a word matches only if it equals an entry exactly after its
// caller's normalisation.
const std::vector<std::string_view> stopwordList{
    "a",     "an",    "the",     "some",  "any",   "no",     "every", "each",  "all",   "and",     "or",
    "but",   "so",    "if",      "then",  "than",  "as",     "in",    "on",    "at",    "to",      "for",
    "of",    "with",  "by",      "from",  "up",    "down",   "out",   "about", "into",  "over",    "after",
    "before", "between", "under", "is",   "are",   "was",    "were",  "be",    "been",  "being",   "am",
    "have",  "has",   "had",     "do",    "does",  "did",    "will",  "would", "can",   "could",   "go",
    "goes",  "went",  "come",    "comes", "came",  "get",    "got",   "take",  "took",  "make",    "made",
    "say",   "said",  "see",     "saw",   "know",  "knew",   "think", "thought", "i",   "you",     "he",
    "she",   "it",    "we",      "they",  "me",    "him",    "her",   "us",    "them",  "my",      "your",
    "his",   "its",   "our",     "their", "this",  "that",   "these", "those", "who",   "what",    "which",
    "where", "when",  "how",     "why",   "just",  "also",   "only",  "even",  "still", "now",     "here",
    "there", "very",  "well",    "back",  "way",   "own",    "new",   "old",   "good",  "great",   "first",
    "last",
};

// Verbs and adverbs that block a single word but not a span.
const std::vector<std::string_view> singleWordOnlyStopwords{
    "go",   "goes",  "went",  "come", "comes", "came", "get",  "got",  "take", "took",
    "make", "made",  "say",   "said", "see",   "saw",  "know", "knew", "think", "thought",
    "just", "also",  "only",  "even", "still", "now",  "here", "there", "very", "well",
    "back", "way",   "own",   "new",  "old",   "good", "great", "first", "last",
};

}  // namespace

// The set is built from stopwordList on the first call, and every later call returns that same
// instance.
const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
  static const std::unordered_set<std::string> set = [] {
    std::unordered_set<std::string> words;
    for (const auto word : stopwordList) words.emplace(word);
    return words;
  }();
  return set;
}

// Copies stopwords() and removes the single-word-only entries. What is left (articles,
// prepositions, conjunctions, auxiliaries and pronouns) is what raises a span's threshold.
const std::unordered_set<std::string>& VocabularyRescorer::multiWordStopwords() {
  static const std::unordered_set<std::string> set = [] {
    auto words = stopwords();
    for (const auto word : singleWordOnlyStopwords) words.erase(std::string(word));
    return words;
  }();
  return set;
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const CtcLogProbMatrix& logProbs,
                                                                        double frameDuration, float cbw,
                                                                        double marginSeconds) const {
  // Unusable timing ends the evaluation before any token is spotted. Every spot below uses the
  // same window.
  const auto window = searchWindow(candidate.spanStartTime, candidate.spanEndTime, frameDuration, marginSeconds,
                                   logProbs.frameCount());
  if (!window) {
    debug([&] { return "  [WARN] Unusable frame timing - skipping CTC comparison for '" + candidate.originalPhrase + "'"; });
    return notCompared(candidate, negativeInfinity, "Invalid frame timing");
  }
  const auto spot = [&](const std::vector<std::int64_t>& tokens) {
    return spotter_.ctcWordSpotConstrained(logProbs, tokens, window->start, window->end).score;
  };

  // The stored tokens are spotted before the tokenizer check, so the answer without a tokenizer
  // still reports the term's own score.
  const float storedScore = spot(candidate.vocabTokens);
  if (!ctcTokenizer_) {
    debug([&] { return "  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'"; });
    return notCompared(candidate, storedScore, "No tokenizer available");
  }
  const auto& tokenizer = ctcTokenizer_->bpeTokenizer();

  // The term may also be heard without its word-start marker (inside a compound, say).
  float termScore = storedScore;
  std::int64_t chosenTokenCount = static_cast<std::int64_t>(candidate.vocabTokens.size());
  bool usedBoundaryFree = false;
  // The term is encoded again with both flags false, unlike the original phrase below. These
  // tokens replace the stored ones only when they score strictly higher, and then their count also
  // sets the boost.
  const auto boundaryFree = tokenizer.encode(candidate.vocabTerm, false, false);
  if (!boundaryFree.empty() && boundaryFree != candidate.vocabTokens) {
    const float boundaryFreeScore = spot(boundaryFree);
    if (storedScore < boundaryFreeScore) {
      termScore = boundaryFreeScore;
      chosenTokenCount = static_cast<std::int64_t>(boundaryFree.size());
      usedBoundaryFree = true;
    }
  }

  const auto originalTokens = tokenizer.encode(candidate.originalPhrase, false, true);
  // An original phrase with no tokens cannot be spotted, so the term's best score is reported
  // without a comparison.
  if (originalTokens.empty()) {
    debug([&] { return "  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping"; });
    return notCompared(candidate, termScore, "Empty tokens for original phrase");
  }
  const float originalScore = spot(originalTokens);

  // The boost is computed from the number of tokens that produced termScore.
  const float boost = config_.adaptiveCbw(cbw, chosenTokenCount);
  const float boosted = termScore + boost;
  // Example: termScore −12.0 plus a boost of 3.0 gives −9.0. An original score of −10.5 is below
  // that, so the word is replaced. An exact tie keeps the original phrase.
  const bool shouldReplace = originalScore < boosted;  // false for a NaN on either side

  debug([&] {
    return fmt::format("  {}'{}' vs '{}' (sim={:.2f}, span={})", candidate.spanLength > 1 ? "[MULTI] " : "",
                       candidate.originalPhrase, candidate.vocabTerm, candidate.similarity, candidate.spanLength);
  });
  debug([&] { return fmt::format("    Span: {:.2f}s - {:.2f}s", candidate.spanStartTime, candidate.spanEndTime); });
  debug([&] { return fmt::format("    Original CTC score: {:.2f}", originalScore); });
  debug([&] {
    const std::string boostText =
        config_.useAdaptiveThresholds
            ? fmt::format("adaptive boost {:.2f} (base {:.2f}, {} tokens)", boost, cbw, chosenTokenCount)
            : fmt::format("boost {:.2f}", cbw);
    return fmt::format("    Vocab CTC score ({}): {:.2f}, {}, boosted {:.2f}",
                       usedBoundaryFree ? "no-boundary" : "boundary", termScore, boostText, boosted);
  });
  debug([&] {
    return fmt::format("    Decision: {} ({:.2f} {} {:.2f})", shouldReplace ? "REPLACE" : "KEEP", boosted,
                       shouldReplace ? ">" : "<=", originalScore);
  });

  // The reason always contains " > " or " <= ", which nonNumericComparisonReason looks for when
  // evidence scores are missing.
  const std::string reason =
      fmt::format("{}: '{}'={:.2f} {} '{}'={:.2f}", candidate.spanLength <= 1 ? "CTC-vs-CTC" : "CTC-vs-CTC (multi-word)",
                  candidate.vocabTerm, boosted, shouldReplace ? ">" : "<=", candidate.originalPhrase, originalScore);
  return {.shouldReplace = shouldReplace,
          .comparisonWasPerformed = true,
          .originalScore = originalScore,
          .boostedVocabScore = boosted,
          .rawVocabularyCTCScore = finite(termScore),
          .rawOriginalCTCScore = finite(originalScore),
          .effectiveBoost = finite(boost),
          .replacement = VocabularyText::preserveCapitalization(firstPiece(candidate.originalPhrase), candidate.vocabTerm),
          .reason = reason};
}

// A single word is skipped outright if it is in the full stopword list, and its threshold is left
// unchanged. A span is never skipped; its threshold rises to at least stopwordSpanSimilarity if
// any span word is in the reduced set. For example, "go to" is raised by "to", but "go there" is
// not, because both words were removed from the reduced set.
VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(std::string_view normalizedWord,
                                                                            std::int64_t spanLength,
                                                                            const std::vector<std::string>& spanWords,
                                                                            std::string_view vocabTerm,
                                                                            float currentSimilarity) const {
  if (spanLength <= 1) {
    if (!stopwords().contains(std::string(normalizedWord))) return {false, currentSimilarity};
    debug([&] {
      return fmt::format("    [STOPWORD] '{}' is a stopword, skipping replacement with '{}'", normalizedWord, vocabTerm);
    });
    return {true, currentSimilarity};
  }
  const auto& functionWords = multiWordStopwords();
  const bool containsStopword =
      std::any_of(spanWords.begin(), spanWords.end(), [&](const std::string& word) { return functionWords.contains(word); });
  if (!containsStopword) return {false, currentSimilarity};
  const float raised = std::max(currentSimilarity, ContextBiasingConstants::stopwordSpanSimilarity);
  debug([&] {
    return fmt::format("    [STOPWORD] span '{}' contains stopword, raising threshold to {:.2f}", joined(spanWords), raised);
  });
  return {false, raised};
}

// Returns minSimilarity unless the word is both short in absolute terms and short relative to the
// term; in that case it returns the larger of minSimilarity and shortWordSimilarity.
// currentSimilarity only decides whether the raise is logged.
float VocabularyRescorer::checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
  const auto wordLength = platform::UnicodeText::characterCount(normalizedWord);
  const float ratio = static_cast<float>(wordLength) / static_cast<float>(platform::UnicodeText::characterCount(vocabTerm));
  // A ratio that is not a number (both empty) or infinite (empty term) fails the test.
  if (!(ratio < ContextBiasingConstants::lengthRatioThreshold) ||
      wordLength > static_cast<std::size_t>(ContextBiasingConstants::shortWordMaxLength)) {
    return minSimilarity;
  }
  const float raised = std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
  if (currentSimilarity >= minSimilarity) {
    debug([&] {
      return fmt::format("    [LENGTH] '{}' too short (ratio={:.2f}), raising threshold to {:.2f}", normalizedWord, ratio,
                         raised);
    });
  }
  return raised;
}

// A reason with no comparison operator, such as "Invalid frame timing", is returned unchanged.
// Otherwise it is replaced by fixed text that quotes no score, chosen by whether the comparison
// ran and passed.
std::string VocabularyRescorer::nonNumericComparisonReason(std::string_view legacyReason, bool comparisonWasPerformed,
                                                           bool comparisonPassed) {
  if (legacyReason.find(" > ") == std::string_view::npos && legacyReason.find(" <= ") == std::string_view::npos) {
    return std::string(legacyReason);
  }
  if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
  return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") + ": " +
         "one or more finite diagnostic scores were unavailable";
}

}  // namespace quenvox
