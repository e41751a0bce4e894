/*
 * Builds custom-vocabulary rescoring once and runs it per stretch of transcript. The constructor
 * fills in missing CTC token ids, then builds the keyword spotter, the rescorer and the size-based
 * thresholds over the resulting terms. rescore runs the spotter over the stretch's audio, turns
 * token timings into word timings, and asks the rescorer for replacements. The rescorer's BK-tree
 * setting picks word-centric or term-centric search. Spotted terms are attached as texts,
 * deduplicated by letter case and ordered by start time.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

namespace quenvox {
namespace {

// These replace whatever the environment gives for the two rescue similarities, and only in
// itnDefaultConfig.
constexpr float itnRescueMinSimilarity = 0.3f;
constexpr float itnRescueMultiWordMinSimilarity = 0.5f;

// A term needs encoding when it has no id list or an empty one.
bool needsCtcIds(const CustomVocabularyTerm& term) { return !term.ctcTokenIds() || term.ctcTokenIds()->empty(); }

// Every term with CTC ids: missing ones encoded with the folder's tokenizer, terms that encode
// to nothing dropped. Unchanged (and no tokenizer loaded) when every term has ids.
CustomVocabularyContext withCtcIds(CustomVocabularyContext vocabulary, const std::filesystem::path& folder,
                                   const AppLogger& logger) {
  // The tokenizer is loaded only when at least one term lacks ids, so a fully tokenized vocabulary
  // never reads the model folder.
  if (std::any_of(vocabulary.terms.begin(), vocabulary.terms.end(), needsCtcIds)) {
    const auto tokenizer = CtcTokenizer::load(folder);
    auto result = vocabulary.tokenizingMissingCtcTokens(
        [&tokenizer](const std::string& text) { return tokenizer.encode(text); });
    logger.info("Tokenized " + std::to_string(result.tokenized) + " vocabulary term(s) with the CTC tokenizer");
    for (const auto& text : result.dropped) {
      logger.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
    }
    vocabulary = std::move(result.context);
  }
  // Checked after dropping, so a vocabulary whose every term encoded to nothing is warned about as
  // well.
  if (vocabulary.terms.empty()) {
    logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
  }
  return vocabulary;
}

// Platform errors give their localized description; any other exception falls back to what().
std::string descriptionOf(const std::exception& error) {
  if (const auto* described = dynamic_cast<const platform::Error*>(&error)) return described->localizedDescription();
  return error.what();
}

}  // namespace

// Members initialise in declaration order, and this list relies on it. withCtcIds logs through
// logger_, and spotter_ and rescorer_ are built from the final vocabulary_. vocabSizeConfig_
// counts the terms left after dropping: with 10 terms given and 2 dropped, the thresholds are
// those for 8.
VocabularyBoostingSession::VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                     std::optional<VocabularyRescorer::Config> config)
    : logger_("VocabBoosting"),
      vocabulary_(withCtcIds(std::move(vocabulary), CtcModels::defaultCacheDirectory(ctcModels.variant), logger_)),
      spotter_(ctcModels, static_cast<std::int64_t>(ctcModels.vocabulary.size())),
      rescorer_(VocabularyRescorer::create(spotter_, vocabulary_, config.value_or(VocabularyRescorer::Config::defaultConfig()),
                                           CtcModels::defaultCacheDirectory(ctcModels.variant))),
      vocabSizeConfig_(ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary_.terms.size()))) {}

const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
  // A function-local static is initialised once, even with concurrent callers, so the environment
  // is read on first use and later changes are ignored.
  static const VocabularyRescorer::Config config = [] {
    auto fields = VocabularyRescorer::Config::fromEnvironment();
    fields.spotterRescueMinSimilarity = itnRescueMinSimilarity;
    fields.spotterRescueMultiWordMinSimilarity = itnRescueMultiWordMinSimilarity;
    return fields;
  }();
  return config;
}

std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::rescore(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings, const std::vector<float>& audioSamples,
    const platform::CancellationToken& token) const {
  // With no timings or no audio there is nothing to align, so nothing is reported.
  if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;

  CtcKeywordSpotter::SpotKeywordsResult spotted;
  // Cancellation is handled ahead of the general handler, and is passed on to the caller. Any
  // other failure of the spotter is logged and yields no result.
  try {
    spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, vocabulary_, std::nullopt, token);
  } catch (const platform::CancellationError&) {
    throw;  // the caller asked to stop; that is not a failed rescoring
  } catch (const std::exception& error) {
    logger_.warning("Vocabulary rescoring failed: " + descriptionOf(error));
    return std::nullopt;
  }
  // Without CTC frames the rescorer has no evidence to score against.
  if (spotted.logProbs.empty()) {
    logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
    return std::nullopt;
  }

  const auto words = VocabularyRescorer::buildWordTimings(tokenTimings);
  // NaN means the vocabulary sets no floor, so the size-based one applies; otherwise the stricter
  // of the two wins. With a vocabulary floor of 0.6 and a size floor of 0.5, the floor is 0.6;
  // with 0.4 against 0.5, it is 0.5.
  const float floor = std::isnan(vocabulary_.minSimilarity)
                          ? vocabSizeConfig_.minSimilarity
                          : std::max(vocabulary_.minSimilarity, vocabSizeConfig_.minSimilarity);
  // Left empty, so the rescorer collects no candidate evidence.
  std::optional<VocabularyRescorer::CandidateEvidenceCollector> noEvidence;
  auto output = rescorer_.useBKTree()
                    ? rescorer_.rescoreWithConstrainedCTCWordCentric(text, words, spotted.logProbs, spotted.frameDuration,
                                                                     vocabSizeConfig_.cbw, marginSeconds, floor, noEvidence)
                    : rescorer_.rescoreWithConstrainedCTCTermCentric(text, words, spotted.logProbs, spotted.frameDuration,
                                                                     vocabSizeConfig_.cbw, marginSeconds, floor, noEvidence);
  // Detected terms are gathered whether or not the text changed.
  auto detected = detectedTermTexts(spotted.detections);

  // Only replacements actually applied are logged in detail; rejected candidates are counted in
  // the total but not listed.
  if (output.wasModified) {
    logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
    for (const auto& replacement : output.replacements) {
      if (!replacement.shouldReplace) continue;
      logger_.debug("  '" + replacement.originalWord + "' → '" + replacement.replacementWord.value_or("") + "'");
    }
    output.detectedTerms = std::move(detected);
    return output;
  }
  // The text is unchanged but terms were heard. The original text comes back with the rescorer's
  // candidate list and the detections, so the caller still learns what was spotted.
  if (!detected.empty()) {
    return VocabularyRescorer::RescoreOutput{
        .text = text, .replacements = std::move(output.replacements), .wasModified = false, .detectedTerms = std::move(detected)};
  }
  return std::nullopt;
}

// Pointers are sorted rather than copies, and stable_sort keeps the spotter's order on equal start
// times. The first spelling seen for each lower-cased text is kept. For example, "Kubo" at 1.2 s
// and "kubo" at 0.4 s give ["kubo"].
std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(
    const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) {
  std::vector<const CtcKeywordSpotter::KeywordDetection*> ordered;
  for (const auto& detection : detections) ordered.push_back(&detection);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->startTime < b->startTime; });
  std::unordered_set<std::string> seen;
  std::vector<std::string> texts;
  for (const auto* detection : ordered) {
    if (seen.insert(platform::UnicodeText::lowercased(detection->term.text())).second) {
      texts.push_back(detection->term.text());
    }
  }
  return texts;
}

}  // namespace quenvox
