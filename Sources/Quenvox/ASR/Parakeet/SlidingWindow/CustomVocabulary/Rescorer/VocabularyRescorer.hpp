#pragma once

// Rescores a finished transcript against a custom vocabulary with CTC evidence: transcript
// words that resemble a term in spelling become candidates, each candidate is judged by
// spotting both the term and the words in the CTC log-probabilities of the same audio (the
// term's score raised by a context-biasing weight), and the candidates that win are arbitrated
// and written into the text.
//
// A value: every field is set at creation and never changes, so one rescorer may serve any
// number of rescoring runs on any threads. The work is split over
//   VocabularyRescorer.cpp             creation, configuration, word timings
//   VocabularyRescorerEvaluation.cpp   one candidate's CTC comparison and the threshold rules
//   VocabularyRescorerArbitration.cpp  evidence, arbitration, text rebuilding
//   VocabularyRescorerPasses.cpp       the term-centric and word-centric passes
//   VocabularyRescorerSpotterRescue.cpp  candidates anchored on keyword-spotter detections
//   RescoringPass.hpp/.cpp             the steps the passes share

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbMatrix.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Quenvox/ASR/Shared/TokenTiming.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

class VocabularyRescorer {
 public:
  // Half-open range of indices (tokens or words).
  struct IndexRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
    bool operator==(const IndexRange&) const = default;
  };

  struct Config {
    // When false the base biasing weight is used for every term.
    bool useAdaptiveThresholds;
    // Token count above which the weight grows logarithmically.
    std::int64_t referenceTokenCount;
    // Terms of fewer tokens get a tapered weight; the taper is off below 2.
    std::int64_t shortTermCbwTaperPivot;
    float shortTermCbwTaperExponent;
    // The least spelling similarity of a spotter-anchored candidate over one word, and over
    // two or more words.
    float spotterRescueMinSimilarity;
    float spotterRescueMultiWordMinSimilarity;
    bool spotterRescueEnabled;

    // (true, 3, TARQ_CBW_TAPER_PIVOT or 1, TARQ_CBW_TAPER_EXP or 2.0, TARQ_SPOTTER_MIN_SIM or
    // 0.0, TARQ_SPOTTER_MIN_SIM_MULTI or 0.0, TARQ_SPOTTER_RESCUE or true), read from the
    // environment now.
    static Config fromEnvironment();
    // fromEnvironment() as it was on first use; fixed for the life of the process.
    static const Config& defaultConfig();

    // The context-biasing weight of a term of `tokenCount` CTC tokens, in 32-bit arithmetic:
    // tapered below the pivot by (max(n, 1) / pivot)^exponent, raised above the reference
    // count by 1 + 0.3 log2(n / reference), otherwise the base weight.
    float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;

    bool operator==(const Config&) const = default;
  };

  // One transcript word with its time and the tokens it came from.
  struct WordTiming {
    std::string word;
    double startTime = 0;  // seconds
    double endTime = 0;
    // Absent when a skipped token ("<blank>", "<pad>", empty) lies inside the word.
    std::optional<IndexRange> tokenRange;
    bool operator==(const WordTiming&) const = default;
  };

  // One applied replacement.
  struct RescoringResult {
    std::string originalWord;  // the replaced words, joined by single spaces
    float originalScore = 0;   // CTC score of those words
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;  // the boosted term score
    bool shouldReplace = false;
    std::string reason;
    bool operator==(const RescoringResult&) const = default;
  };

  struct RescoreOutput {
    std::string text;
    std::vector<RescoringResult> replacements;  // in the order applied
    bool wasModified = false;                   // replacements is not empty
    std::vector<std::string> detectedTerms;     // filled by the boosting session
    bool operator==(const RescoreOutput&) const = default;
  };

  enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
  enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };

  // A proposed replacement before its CTC comparison.
  struct CTCMatchCandidate {
    CandidateOrigin origin = CandidateOrigin::wordCentric;
    std::string originalPhrase;  // the covered words joined by single spaces
    std::string vocabTerm;       // the term's canonical text
    std::optional<std::string> matchedAlias;
    std::vector<std::int64_t> vocabTokens;  // the term's CTC ids
    float similarity = 0;
    std::int64_t spanLength = 0;
    std::vector<std::int64_t> spanIndices;  // word indices
    std::optional<IndexRange> tokenRange;
    double spanStartTime = 0;  // seconds
    double spanEndTime = 0;
    bool operator==(const CTCMatchCandidate&) const = default;
  };

  // The outcome of one comparison; the optional scores are present only when finite.
  struct CTCMatchResult {
    bool shouldReplace = false;
    bool comparisonWasPerformed = false;
    float originalScore = 0;
    float boostedVocabScore = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    std::string replacement;
    std::string reason;
    bool operator==(const CTCMatchResult&) const = default;
  };

  struct PendingReplacement {
    std::optional<std::int64_t> candidateID;  // absent when no evidence is collected
    CTCMatchCandidate candidate;
    CTCMatchResult result;
    float similarity = 0;
    bool operator==(const PendingReplacement&) const = default;
  };

  struct PendingReplacementArbitration {
    std::vector<PendingReplacement> accepted;  // in arbitration order
  };

  // What happened to one evaluated candidate.
  struct CandidateEvidence {
    std::int64_t candidateID = 0;
    CandidateOrigin origin = CandidateOrigin::wordCentric;
    std::string basePhrase;
    std::string canonicalTerm;
    std::optional<std::string> matchedAlias;
    float similarity = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    IndexRange wordRange;  // 0..<0 when the covered words are not one run
    std::optional<IndexRange> tokenRange;
    std::optional<VocabularyText::ByteRange> baseTextUTF8Range;
    std::optional<double> startTime;
    std::optional<double> endTime;
    bool comparisonPassed = false;
    LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
    std::string reason;
    bool operator==(const CandidateEvidence&) const = default;
  };

  struct CandidateEvidenceOutput {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<CandidateEvidence> candidates;
    bool operator==(const CandidateEvidenceOutput&) const = default;
  };

  // Collects evidence through one rescoring pass; a record's id is its index in `candidates`.
  struct CandidateEvidenceCollector {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<std::optional<VocabularyText::ByteRange>> baseWordUTF8Ranges;
    std::vector<CandidateEvidence> candidates;
  };

  // A transcript word as a pass rewrites it; an emptied word drops out of the text.
  struct ModifiedWord {
    std::string word;
    double startTime = 0;
    double endTime = 0;
  };

  struct StopwordDecision {
    bool shouldSkip = false;
    float adjustedMinSimilarity = 0;
  };

  struct NearestWord {
    std::int64_t index = 0;
    double delta = 0;  // seconds between the word's middle and the time asked for
  };

  // The switches a rescorer is built with besides its inputs; every rescorer the package
  // builds takes these defaults.
  struct Options {
    bool debugMode = false;  // verbose debug messages
    bool useBKTree = false;  // word-centric rescoring instead of term-centric
    std::optional<BKTree> bkTree{};
    std::int64_t bkTreeMaxDistance = ContextBiasingConstants::bkTreeMaxDistance;
  };

  VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                     std::optional<CtcTokenizer> ctcTokenizer, Config config, Options options);
  // With the default options.
  VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                     std::optional<CtcTokenizer> ctcTokenizer, Config config);

  // Loads the CTC tokenizer of the folder (of the default CTC folder without one) and builds
  // a rescorer with the default options. Throws what the tokenizer load throws.
  static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                   const std::optional<std::filesystem::path>& ctcModelDirectory);

  // The words of a token run (see groupTokensIntoWords), each with its token range when no
  // skipped token lies inside it.
  static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

  const AppLogger& logger() const { return logger_; }
  const CtcKeywordSpotter& spotter() const { return spotter_; }
  const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
  const std::optional<CtcTokenizer>& ctcTokenizer() const { return ctcTokenizer_; }
  bool debugMode() const { return options_.debugMode; }
  bool useBKTree() const { return options_.useBKTree; }
  const std::optional<BKTree>& bkTree() const { return options_.bkTree; }
  std::int64_t bkTreeMaxDistance() const { return options_.bkTreeMaxDistance; }
  const Config& config() const { return config_; }

  // --- Rescoring entry points. None of them fails.

  // Word timings from the token timings, then the word-centric pass with useBKTree, the
  // term-centric pass otherwise.
  RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
                                double marginSeconds, float minSimilarity) const;
  // The same pass, answering with the evidence of every evaluated candidate.
  CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                     const std::vector<TokenTiming>& tokenTimings,
                                                     const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity) const;

  // For every term, the spans, words and 2- or 3-word compounds that resemble it; then, for
  // vocabularies of at most 10 terms, the spotter rescue.
  RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                     const std::vector<WordTiming>& wordTimings,
                                                     const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity,
                                                     std::optional<CandidateEvidenceCollector>& candidateEvidence) const;
  // For every word, the terms the candidate lookup proposes (through the BK-tree when
  // useBKTree is set and a tree is held).
  RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                     const std::vector<WordTiming>& wordTimings,
                                                     const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity,
                                                     std::optional<CandidateEvidenceCollector>& candidateEvidence) const;

  // Candidates at the places where the keyword spotter hears a term.
  void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const CtcLogProbMatrix& logProbs,
                                        double frameDuration, float cbw, double marginSeconds,
                                        const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                        std::vector<PendingReplacement>& pendingReplacements,
                                        std::optional<CandidateEvidenceCollector>& candidateEvidence) const;
  // The run of words a time span overlaps, or else the nearest word within the radius.
  std::vector<std::int64_t> wordIndices(const std::vector<WordTiming>& words, double start, double end,
                                        double fallbackRadius) const;
  static std::optional<NearestWord> nearestWord(const std::vector<WordTiming>& words, double center);
  // The tokens of consecutive words whose token ranges adjoin; absent otherwise.
  static std::optional<IndexRange> tokenRange(const std::vector<std::int64_t>& wordIndices,
                                              const std::vector<WordTiming>& words);

  // --- One candidate's comparison and the threshold rules.

  // Spots the term and the original words in the same window around the span (widened by
  // the margin on each side) and replaces when the boosted term scores strictly higher. A
  // frame duration that is not positive and finite, or span times or a margin that are not
  // numbers, compare nothing and replace nothing.
  CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const CtcLogProbMatrix& logProbs,
                                  double frameDuration, float cbw, double marginSeconds) const;
  // A single stopword is never replaced; a span holding a function word needs 0.85.
  StopwordDecision checkStopwordRules(std::string_view normalizedWord, std::int64_t spanLength,
                                      const std::vector<std::string>& spanWords, std::string_view vocabTerm,
                                      float currentSimilarity) const;
  // A word of at most 4 characters and under three quarters of the term's length needs 0.8.
  float checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm, float currentSimilarity,
                              float minSimilarity) const;
  // A comparison text rewritten for evidence whose scores were not all finite.
  static std::string nonNumericComparisonReason(std::string_view legacyReason, bool comparisonWasPerformed,
                                                bool comparisonPassed);
  static const std::unordered_set<std::string>& stopwords();           // 122 words
  static const std::unordered_set<std::string>& multiWordStopwords();  // 83 of them

  // --- Evidence, arbitration and the rebuilt text.

  // Appends the candidate's record and returns its id; nothing without a collector.
  static std::optional<std::int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                             const CTCMatchResult& result,
                                                             std::optional<CandidateEvidenceCollector>& candidateEvidence);
  // Higher similarity bucket (0.05 wide) first, then the shorter span, the higher
  // similarity and the order found; a replacement whose words are taken is dropped.
  static PendingReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                                    const std::set<std::int64_t>& occupiedIndices);
  // Passed comparisons become applied or superseded by an overlapping winner.
  static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                      const std::set<std::int64_t>& appliedCandidateIDs);
  // Applies the arbitrated replacements to the words and rebuilds the text from them.
  RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pending,
                                     std::vector<ModifiedWord>& modifiedWords, std::set<std::int64_t>& replacedIndices,
                                     std::vector<RescoringResult>& replacements,
                                     std::optional<CandidateEvidenceCollector>& candidateEvidence) const;

 private:
  // Builds and logs the message only in debug mode.
  template <class MakeMessage>
  void debug(MakeMessage&& makeMessage) const {
    if (options_.debugMode) logger_.debug(makeMessage());
  }

  AppLogger logger_;
  CtcKeywordSpotter spotter_;
  CustomVocabularyContext vocabulary_;
  std::optional<CtcTokenizer> ctcTokenizer_;
  Config config_;
  Options options_;
};

// Raw values equal to the case names; anything else gives nothing.
std::string_view rawValue(VocabularyRescorer::CandidateOrigin origin);
std::optional<VocabularyRescorer::CandidateOrigin> candidateOriginFromRawValue(std::string_view text);
const std::vector<VocabularyRescorer::CandidateOrigin>& allCandidateOrigins();
std::string_view rawValue(VocabularyRescorer::LegacyApplicationOutcome outcome);
std::optional<VocabularyRescorer::LegacyApplicationOutcome> legacyApplicationOutcomeFromRawValue(std::string_view text);
const std::vector<VocabularyRescorer::LegacyApplicationOutcome>& allLegacyApplicationOutcomes();

}  // namespace quenvox
