/*
 * Implements the five environment-overridable tuning values and the size-tiered rescorer
 * configuration. Each tuning getter reads its process variable afresh through a typed parser, so
 * changing the environment between calls changes the result. A variable that is missing or does
 * not parse falls back to the fixed default written beside the getter.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <optional>
#include <string>

#include "Platform/Core/Environment.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox::ContextBiasingConstants {
namespace {

// parseDecimalInteger decides what counts as a number; a variable that is present but does not
// parse yields nullopt, exactly like an absent one.
std::optional<std::int64_t> envInt(const char* name) {
  const auto value = platform::processVariable(name);
  return value ? parseDecimalInteger(*value) : std::nullopt;
}

// The whole value must be one C-locale floating-point number, leading white space refused.
std::optional<float> envFloat(const char* name) {
  const auto value = platform::processVariable(name);
  return value ? parseDecimalFloat(*value) : std::nullopt;
}

// Only ASCII letters are lower-cased, so "TRUE", "Yes" or "oFF" are accepted; any other text,
// including an empty value or one with surrounding spaces, gives nullopt and therefore the
// caller's default.
std::optional<bool> envBool(const char* name) {
  const auto value = platform::processVariable(name);
  if (!value) return std::nullopt;
  std::string lowered = *value;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
  if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
  return std::nullopt;
}

}  // namespace

std::int64_t defaultShortTermCbwTaperPivot() { return envInt("TARQ_CBW_TAPER_PIVOT").value_or(1); }
float defaultShortTermCbwTaperExponent() { return envFloat("TARQ_CBW_TAPER_EXP").value_or(2.0f); }
float defaultSpotterRescueMinSimilarity() { return envFloat("TARQ_SPOTTER_MIN_SIM").value_or(0.0f); }
float defaultSpotterRescueMultiWordMinSimilarity() { return envFloat("TARQ_SPOTTER_MIN_SIM_MULTI").value_or(0.0f); }
bool defaultSpotterRescueEnabled() { return envBool("TARQ_SPOTTER_RESCUE").value_or(true); }

// The tiers compare with <=, so 10 terms still gets 0.5 and 11 gets 0.55, while 100 gets 0.55 and
// 101 gets 0.6.
VocabSizeConfig rescorerConfig(std::int64_t forVocabSize) {
  if (forVocabSize <= largeVocabThreshold) return {0.5f, 4.5f};
  if (forVocabSize <= extraLargeVocabThreshold) return {0.55f, 4.5f};
  return {0.6f, 4.5f};
}

}  // namespace quenvox::ContextBiasingConstants
