#pragma once

// The fixed numbers of vocabulary boosting: token ids of the CTC search, score and similarity
// thresholds, the defaults of a vocabulary file, the vocabulary-size tiers, and five tuning
// values that the process environment may override.

#include <cstdint>

namespace quenvox::ContextBiasingConstants {

// A keyword token that matches any stretch of frames at no cost.
inline constexpr std::int64_t wildcardTokenId = -1;
// The CTC blank for callers that do not take it from the CTC vocabulary's size.
inline constexpr std::int64_t defaultBlankId = 1024;
inline constexpr float defaultMinSpotterScore = -15.0f;
inline constexpr float defaultMinVocabCtcScore = -12.0f;
inline constexpr float ctcTemperature = 1.0f;
inline constexpr float blankBias = 0.0f;
inline constexpr float minSimilarityFloor = 0.5f;
inline constexpr float defaultMinSimilarity = 0.52f;
inline constexpr float defaultMinCombinedConfidence = 0.54f;
inline constexpr float lengthRatioThreshold = 0.75f;
inline constexpr float shortWordSimilarity = 0.8f;
inline constexpr float stopwordSpanSimilarity = 0.85f;
inline constexpr float defaultCbw = 3.0f;
inline constexpr float defaultAlpha = 0.5f;
inline constexpr double defaultMarginSeconds = 0.1;
inline constexpr std::int64_t largeVocabThreshold = 10;
inline constexpr std::int64_t extraLargeVocabThreshold = 100;
inline constexpr std::int64_t baselineTokenCountForThreshold = 3;
inline constexpr float thresholdRelaxationPerToken = 1.0f;
inline constexpr std::int64_t defaultReferenceTokenCount = 3;
inline constexpr bool defaultUseAdaptiveThresholds = true;
inline constexpr std::int64_t shortWordMaxLength = 4;
inline constexpr bool useBkTree = false;
inline constexpr std::int64_t bkTreeMaxDistance = 3;

// Tuning values read from the environment at every call; a value that does not parse counts
// as unset and gives the default.
std::int64_t defaultShortTermCbwTaperPivot();           // TARQ_CBW_TAPER_PIVOT, default 1
float defaultShortTermCbwTaperExponent();               // TARQ_CBW_TAPER_EXP, default 2.0
float defaultSpotterRescueMinSimilarity();              // TARQ_SPOTTER_MIN_SIM, default 0.0
float defaultSpotterRescueMultiWordMinSimilarity();     // TARQ_SPOTTER_MIN_SIM_MULTI, default 0.0
bool defaultSpotterRescueEnabled();                     // TARQ_SPOTTER_RESCUE, default true

// The similarity floor and base biasing weight for a vocabulary of a given size.
struct VocabSizeConfig {
  float minSimilarity = 0;
  float cbw = 0;
  bool operator==(const VocabSizeConfig&) const = default;
};

// Up to 10 terms (negative counts included): (0.5, 4.5); up to 100: (0.55, 4.5); more: (0.6, 4.5).
VocabSizeConfig rescorerConfig(std::int64_t forVocabSize);

}  // namespace quenvox::ContextBiasingConstants
