// Creation, configuration and word timings of the rescorer.

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <array>
#include <cmath>

#include "Quenvox/ASR/Shared/WordTiming.hpp"

namespace quenvox {
namespace {

using Origin = VocabularyRescorer::CandidateOrigin;
using Outcome = VocabularyRescorer::LegacyApplicationOutcome;

// The array order is the order allCandidateOrigins returns, and the names are what rawValue gives
// and parsing accepts.
constexpr std::array<std::pair<Origin, std::string_view>, 4> originNames{{
    {Origin::wordCentric, "wordCentric"},
    {Origin::termCentricSingleWord, "termCentricSingleWord"},
    {Origin::termCentricMultiWord, "termCentricMultiWord"},
    {Origin::spotterRescue, "spotterRescue"},
}};

// Same scheme for outcomes: array order is the order of allLegacyApplicationOutcomes.
constexpr std::array<std::pair<Outcome, std::string_view>, 4> outcomeNames{{
    {Outcome::applied, "applied"},
    {Outcome::rejectedByComparison, "rejectedByComparison"},
    {Outcome::unavailableEvidence, "unavailableEvidence"},
    {Outcome::supersededByOverlap, "supersededByOverlap"},
}};

// Linear scan, and a value missing from the table yields an empty view.
template <class E, std::size_t N>
std::string_view nameOf(const std::array<std::pair<E, std::string_view>, N>& names, E value) {
  for (const auto& [candidate, name] : names) {
    if (candidate == value) return name;
  }
  return {};
}

// Exact, case-sensitive comparison: "WordCentric" gives nullopt, and only "wordCentric" maps to
// the first origin.
template <class E, std::size_t N>
std::optional<E> valueOf(const std::array<std::pair<E, std::string_view>, N>& names, std::string_view text) {
  for (const auto& [value, name] : names) {
    if (name == text) return value;
  }
  return std::nullopt;
}

template <class E, std::size_t N>
std::vector<E> casesOf(const std::array<std::pair<E, std::string_view>, N>& names) {
  std::vector<E> cases;
  for (const auto& entry : names) cases.push_back(entry.first);
  return cases;
}

}  // namespace

VocabularyRescorer::Config VocabularyRescorer::Config::fromEnvironment() {
  namespace constants = ContextBiasingConstants;
  // Designated initializers must follow Config's declaration order, so a new field has to be
  // inserted here at its declared position.
  return {
      .useAdaptiveThresholds = constants::defaultUseAdaptiveThresholds,
      .referenceTokenCount = constants::defaultReferenceTokenCount,
      .shortTermCbwTaperPivot = constants::defaultShortTermCbwTaperPivot(),
      .shortTermCbwTaperExponent = constants::defaultShortTermCbwTaperExponent(),
      .spotterRescueMinSimilarity = constants::defaultSpotterRescueMinSimilarity(),
      .spotterRescueMultiWordMinSimilarity = constants::defaultSpotterRescueMultiWordMinSimilarity(),
      .spotterRescueEnabled = constants::defaultSpotterRescueEnabled(),
  };
}

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
  // A function-local static is initialised once, and the language makes that first call
  // thread-safe. Later environment changes do not reach it.
  static const Config config = fromEnvironment();
  return config;
}

// The taper test runs before the growth test. With pivot 4 and exponent 2, a count of 2 gives
// ratio 0.5 and weight base × 0.25, and a count of 0 is clamped to 1, giving base × 0.0625. With
// reference 3, a count of 6 gives log2(2) = 1 and weight base × 1.3.
float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
  if (!useAdaptiveThresholds) return baseCbw;
  // A pivot of 0 or 1 skips the taper entirely, and counts at or above the pivot fall through to
  // the reference check.
  if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
    const float ratio = static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) /
                        static_cast<float>(shortTermCbwTaperPivot);
    return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
  }
  if (tokenCount > referenceTokenCount) {
    // A reference count below 1 gives a non-finite or undefined factor here; such a
    // configuration can only be built by hand and is used as given.
    const float ratio = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
    // The factor grows slowly: each doubling of the token count beyond the reference adds 0.3 to
    // the factor.
    return baseCbw * (1.0f + 0.3f * std::log2(ratio));
  }
  return baseCbw;
}

// Every dependency is moved in. The logger is always tagged "VocabularyRescorer" whatever the
// options.
VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::optional<CtcTokenizer> ctcTokenizer, Config config, Options options)
    : logger_("VocabularyRescorer"),
      spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)),
      config_(config),
      options_(std::move(options)) {}

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::optional<CtcTokenizer> ctcTokenizer, Config config)
    : VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(ctcTokenizer), config, Options{}) {}

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
  // The tokenizer is loaded before the rescorer exists, so a load failure propagates and no
  // rescorer is built.
  auto tokenizer = ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
  return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer), config);
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokenTimings) {
  std::vector<WordTiming> words;
  // Words keep the order groupTokensIntoWords yields them in.
  for (auto& grouped : groupTokensIntoWords(tokenTimings)) {
    std::optional<IndexRange> range;
    // The range is [firstToken, endToken) only for contiguous words; otherwise it stays absent.
    if (grouped.contiguous) range = IndexRange{grouped.firstToken, grouped.endToken};
    words.push_back({std::move(grouped.timing.word), grouped.timing.startTime, grouped.timing.endTime, range});
  }
  return words;
}

std::string_view rawValue(VocabularyRescorer::CandidateOrigin origin) { return nameOf(originNames, origin); }
std::optional<VocabularyRescorer::CandidateOrigin> candidateOriginFromRawValue(std::string_view text) {
  return valueOf(originNames, text);
}
const std::vector<VocabularyRescorer::CandidateOrigin>& allCandidateOrigins() {
  // Built once on first call from the table and returned by reference for the life of the process.
  static const auto cases = casesOf(originNames);
  return cases;
}

std::string_view rawValue(VocabularyRescorer::LegacyApplicationOutcome outcome) {
  return nameOf(outcomeNames, outcome);
}
std::optional<VocabularyRescorer::LegacyApplicationOutcome> legacyApplicationOutcomeFromRawValue(
    std::string_view text) {
  return valueOf(outcomeNames, text);
}
const std::vector<VocabularyRescorer::LegacyApplicationOutcome>& allLegacyApplicationOutcomes() {
  // Same as allCandidateOrigins: one shared vector in table order.
  static const auto cases = casesOf(outcomeNames);
  return cases;
}

}  // namespace quenvox
