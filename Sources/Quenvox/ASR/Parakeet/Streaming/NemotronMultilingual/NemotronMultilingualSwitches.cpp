/*
 * Parses the recogniser's environment switches. Each parser that takes an optional value is pure,
 * and its no-argument twin reads the process variable named in NemotronMultilingualTable. Most
 * twins cache their parse in a function-local static on the first call, so later changes to the
 * environment go unseen. smartSpeculativeDisabled reads the variable on every call.
 * tokenPreallocDisabled and tripleStageDisabled test only whether their variable is set, through
 * std::getenv, so any value, even empty or "0", disables.
 */
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualSwitches.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "Platform/Core/Environment.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox::NemotronMultilingualSwitches {

namespace {

namespace table = NemotronMultilingualTable;

// The view borrows the optional's string, which is a temporary that lives until the end of the
// caller's full expression, long enough for the parse.
std::optional<std::string_view> view(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

// ASCII case-insensitive equality: the words compared here are ASCII.
bool equalsIgnoringCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only text is folded to lowercase, so word must already be lowercase.
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != word[i]) return false;
  }
  return true;
}

// "0", "false" or "no" in any letter case: the values that say no to a switch.
bool isOffWord(std::string_view text) {
  return text == "0" || equalsIgnoringCase(text, "false") || equalsIgnoringCase(text, "no");
}

}  // namespace

float vadRmsThreshold(const std::optional<std::string_view>& value) {
  if (!value) return 0;
  const auto parsed = parseDecimalFloat(*value);
  // NaN fails both comparisons.
  if (!parsed || !(*parsed > 0.0f && *parsed < 1.0f)) return 0;
  // Only values strictly between 0 and 1 are kept. For example, 0.02 stays, while 1, 0 or a
  // negative value give 0.
  return *parsed;
}

float vadRmsThreshold() {
  static const float threshold = vadRmsThreshold(view(platform::processVariable(table::vadRmsThresholdVariable)));
  return threshold;
}

std::int64_t vadHangoverChunks(const std::optional<std::string_view>& value) {
  if (!value) return 2;
  const auto parsed = parseDecimalInteger(*value);
  // A zero, negative or unparsable value falls back to two chunks; for example, "0" gives 2.
  if (!parsed || *parsed < 1) return 2;
  return *parsed;
}

std::int64_t vadHangoverChunks() {
  static const std::int64_t chunks =
      vadHangoverChunks(view(platform::processVariable(table::vadHangoverChunksVariable)));
  return chunks;
}

bool nemotronBiasLogEnabled(const std::optional<std::string_view>& value) {
  // Unlike isOffWord, "no" here enables logging. Only an unset variable, an empty value, "0" or
  // "false" in any case leaves logging off.
  return value && !value->empty() && *value != "0" && !equalsIgnoringCase(*value, "false");
}

bool nemotronBiasLogEnabled() {
  static const bool enabled = nemotronBiasLogEnabled(view(platform::processVariable(table::biasLogVariable)));
  return enabled;
}

bool smartSpeculativeDisabled(const std::optional<std::string_view>& value) {
  // An unset variable, or any value that is not an off word, leaves speculative decoding on.
  return value && isOffWord(*value);
}

bool smartSpeculativeDisabled() {
  return smartSpeculativeDisabled(view(platform::processVariable(table::smartSpeculativeVariable)));
}

bool tokenPreallocDisabled() { return std::getenv(table::tokenPreallocVariable) != nullptr; }

bool tripleStageDisabled() { return std::getenv(table::tripleStageVariable) != nullptr; }

float rescueRmsThreshold(const std::optional<std::string_view>& value) {
  const auto parsed = value ? parseDecimalFloat(*value) : std::nullopt;
  // No range check: any parsed float, including 0 or a negative value, replaces the default.
  return parsed.value_or(table::defaultRescueRmsThreshold);
}

float rescueRmsThreshold() {
  static const float threshold =
      rescueRmsThreshold(view(platform::processVariable(table::rescueRmsThresholdVariable)));
  return threshold;
}

// An unset variable keeps rescue on, and so does an off word. Any other value, for example "1",
// turns it off.
bool blankRescueEnabled(const std::optional<std::string_view>& value) { return !value || isOffWord(*value); }

bool blankRescueEnabled() {
  static const bool enabled = blankRescueEnabled(view(platform::processVariable(table::disableBlankRescueVariable)));
  return enabled;
}

}  // namespace quenvox::NemotronMultilingualSwitches
