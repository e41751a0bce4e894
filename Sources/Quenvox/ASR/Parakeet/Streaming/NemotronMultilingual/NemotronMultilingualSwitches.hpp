#pragma once

// The environment switches of the multilingual Nemotron recogniser. The chunk energy gate, the
// bias trace and the blank-span rescue are read once per process, on first use (later changes of the environment
// have no effect); the speculative switch is read wherever it is asked for. The rules that
// turn a value into a setting are given too, so that callers and tests apply them to any text.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quenvox::NemotronMultilingualSwitches {

// QUENVOX_VAD_RMS_THRESHOLD: the whole value as a number v with 0 < v < 1; anything else
// (unset, empty, NaN, out of range, not a number) gives 0, which turns the gate off.
float vadRmsThreshold();
float vadRmsThreshold(const std::optional<std::string_view>& value);

// QUENVOX_VAD_HANGOVER_CHUNKS: the whole value as a signed decimal integer n >= 1 (no blanks,
// no fraction); anything else gives 2.
std::int64_t vadHangoverChunks();
std::int64_t vadHangoverChunks(const std::optional<std::string_view>& value);

// QUENVOX_BIAS_LOG: on when set, not empty, not "0" and not "false" in any letter case.
bool nemotronBiasLogEnabled();
bool nemotronBiasLogEnabled(const std::optional<std::string_view>& value);

// QUENVOX_ENABLE_SMART_SPECULATIVE, read now: off only when set and "0", "false" or "no" in any
// letter case.
bool smartSpeculativeDisabled();
bool smartSpeculativeDisabled(const std::optional<std::string_view>& value);

// QUENVOX_DISABLE_TOKEN_PREALLOC and QUENVOX_DISABLE_TRIPLE_STAGE, read now: on when set to
// anything, the empty text included. Reading them allocates nothing.
bool tokenPreallocDisabled();
bool tripleStageDisabled();

// QUENVOX_RESCUE_RMS_THRESHOLD: the whole value as a number, taken as it is (0, negative, inf
// and NaN included; a threshold not above 0 turns the rescue off); 0.0025 when unset or not a
// number.
float rescueRmsThreshold();
float rescueRmsThreshold(const std::optional<std::string_view>& value);

// QUENVOX_DISABLE_BLANK_RESCUE: the rescue stays on when unset or "0", "false" or "no" in any
// letter case; any other value, the empty text included, turns it off.
bool blankRescueEnabled();
bool blankRescueEnabled(const std::optional<std::string_view>& value);

}  // namespace quenvox::NemotronMultilingualSwitches
