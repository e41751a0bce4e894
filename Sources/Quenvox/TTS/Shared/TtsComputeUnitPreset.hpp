#pragma once

// The user's choice of compute units for synthesis models, with the values a command line
// accepts. Three presets put every model of a family on the same units; `default` and
// `aneTailGpu` leave the per-model arrangement to each family.

#include <array>
#include <optional>
#include <string_view>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"

namespace quenvox {

enum class TtsComputeUnitPreset { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

inline constexpr std::array<TtsComputeUnitPreset, 5> allTtsComputeUnitPresets{
    TtsComputeUnitPreset::default_, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};

// "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
std::string_view rawValue(TtsComputeUnitPreset preset);
// Exactly the raw values, case-sensitive.
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromRawValue(std::string_view text);

// "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
std::string_view cliValue(TtsComputeUnitPreset preset);
// The preset one of whose accepted spellings equals the argument lower-cased (not trimmed):
// the command-line value and the aliases "ane", "neural-engine", "cpuandgpu", "gpu",
// "cpuonly", "cpu", "anetailgpu", "m5".
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view text);

// The one set of units for every model, for the presets that have one.
std::optional<platform::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

}  // namespace quenvox
