/*
 * Keeps one table row per preset, holding its stored name, command-line name, accepted spellings
 * and uniform compute units. Every lookup is answered from that table: by preset through the
 * enumerator's position, and by text through a linear scan.
 */
#include "Quenvox/TTS/Shared/TtsComputeUnitPreset.hpp"

#include <initializer_list>
#include <string>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

namespace {

struct PresetRow {
  TtsComputeUnitPreset preset;
  std::string_view raw;
  std::string_view cli;
  std::initializer_list<std::string_view> accepted;
  std::optional<platform::MLComputeUnits> units;
};

// Rows must stay in enumeration order, since rowOf indexes by the enumerator's numeric value.
// default_ and aneTailGpu carry no uniform units.
const std::array<PresetRow, 5>& presetTable() {
  using platform::MLComputeUnits;
  static const std::array<PresetRow, 5> table{{
      {TtsComputeUnitPreset::default_, "default", "default", {"default"}, std::nullopt},
      {TtsComputeUnitPreset::allAne, "allAne", "all-ane", {"all-ane", "ane", "neural-engine"},
       MLComputeUnits::cpuAndNeuralEngine},
      {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", {"cpu-and-gpu", "cpuandgpu", "gpu"},
       MLComputeUnits::cpuAndGPU},
      {TtsComputeUnitPreset::cpuOnly, "cpuOnly", "cpu-only", {"cpu-only", "cpuonly", "cpu"}, MLComputeUnits::cpuOnly},
      {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", {"ane-tail-gpu", "anetailgpu", "m5"},
       std::nullopt},
  }};
  return table;
}

// Expects one of the five presets, whose position in the table equals its enumerator value.
const PresetRow& rowOf(TtsComputeUnitPreset preset) { return presetTable()[static_cast<std::size_t>(preset)]; }

}  // namespace

std::string_view rawValue(TtsComputeUnitPreset preset) { return rowOf(preset).raw; }

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromRawValue(std::string_view text) {
  for (const PresetRow& row : presetTable()) {
    if (row.raw == text) return row.preset;
  }
  return std::nullopt;
}

std::string_view cliValue(TtsComputeUnitPreset preset) { return rowOf(preset).cli; }

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view text) {
  // Only the argument is lowered, while the accepted spellings are already lower case. So "CPU"
  // matches cpuOnly, but " cpu" with a space does not.
  const std::string lowered = platform::UnicodeText::lowercased(text);
  for (const PresetRow& row : presetTable()) {
    for (const std::string_view accepted : row.accepted) {
      if (accepted == lowered) return row.preset;
    }
  }
  return std::nullopt;
}

std::optional<platform::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) { return rowOf(preset).units; }

}  // namespace quenvox
