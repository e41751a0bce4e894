/*
 * Builds the named diarizer presets and resolves lookup names to them. Each named preset is a
 * function-local static that make builds once, with no left context and a speaker cache of 264.
 * preset(name) first strips an "-int8" suffix and recurses on the rest. It then searches the
 * static table, and then the split-graph table. Split-graph entries are built afresh on each
 * lookup, with right context 4 and with FIFO length and update period 40.
 */
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include <array>

namespace quenvox::nemotron3 {
namespace {

// The positional arguments are core chunk length, right context, FIFO capacity, cache update
// period and bundle name; any field not listed keeps its default from the struct.
Nemotron3Config make(int chunkLen, int rightContext, int fifoLen, int updatePeriod, std::string fileName,
                     bool splitGraph = false) {
  return {.chunkLen = chunkLen,
          .chunkLeftContext = 0,
          .chunkRightContext = rightContext,
          .fifoLen = fifoLen,
          .spkcacheLen = 264,
          .spkcacheUpdatePeriod = updatePeriod,
          .modelFileName = std::move(fileName),
          .splitGraph = splitGraph};
}

struct NamedPreset {
  std::string_view name;
  const Nemotron3Config& (*preset)();
};

// The lookup order of preset(named:).
constexpr std::array<NamedPreset, 9> staticPresets{{
    {"offline", &Nemotron3Config::offline},
    {"low", &Nemotron3Config::low},
    {"verylow", &Nemotron3Config::veryLow},
    {"ultra", &Nemotron3Config::ultraLow},
    {"fast", &Nemotron3Config::fast},
    {"fast24", &Nemotron3Config::fast24},
    {"fast32", &Nemotron3Config::fast32},
    {"fast128", &Nemotron3Config::fast128},
    {"efficient", &Nemotron3Config::efficient},
}};

struct SplitPreset {
  std::string_view name;
  int chunkLen;
  std::string_view fileName;
};

constexpr std::array<SplitPreset, 6> splitPresets{{
    {"fast32-split", 32, "Nemotron3Diarizer_s32_split.mlmodelc"},
    {"fast32-split-w8a8", 32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc"},
    {"c128-split", 128, "Nemotron3Diarizer_c128_split.mlmodelc"},
    {"c128-split-w8a8", 128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc"},
    {"c192-split", 192, "Nemotron3Diarizer_c192_split.mlmodelc"},
    {"c256-split", 256, "Nemotron3Diarizer_c256_split.mlmodelc"},
}};

constexpr std::string_view int8Suffix = "-int8";

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // Searching resumes past the inserted text, so a replacement that contains the searched text, as
  // "_int8.mlmodelc" contains ".mlmodelc", is never matched again and the loop ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

const Nemotron3Config& Nemotron3Config::offline() {
  static const Nemotron3Config preset = make(340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc");
  return preset;
}
const Nemotron3Config& Nemotron3Config::low() {
  static const Nemotron3Config preset = make(9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc");
  return preset;
}
const Nemotron3Config& Nemotron3Config::veryLow() {
  static const Nemotron3Config preset = make(6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc");
  return preset;
}
const Nemotron3Config& Nemotron3Config::ultraLow() {
  static const Nemotron3Config preset = make(3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc");
  return preset;
}
const Nemotron3Config& Nemotron3Config::fast() {
  // Example: 9 core plus 4 right encoder frames give chunkEncFrames 13 and chunkMelFrames 104,
  // with chunkSeconds 0.72 and latencySeconds 1.04.
  static const Nemotron3Config preset = make(9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc");
  return preset;
}
const Nemotron3Config& Nemotron3Config::efficient() {
  static const Nemotron3Config preset = make(48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc");
  return preset;
}
const Nemotron3Config& Nemotron3Config::fast24() {
  static const Nemotron3Config preset = make(24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc");
  return preset;
}
const Nemotron3Config& Nemotron3Config::fast32() {
  static const Nemotron3Config preset = make(32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc");
  return preset;
}
const Nemotron3Config& Nemotron3Config::fast128() {
  static const Nemotron3Config preset = make(128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc");
  return preset;
}

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
  // A name that is only the suffix is not stripped. Example: "fast32-split-int8" resolves
  // "fast32-split", and every ".mlmodelc" in its bundle name becomes "_int8.mlmodelc".
  if (name.size() > int8Suffix.size() && name.ends_with(int8Suffix)) {
    // If the stripped name is unknown, the search goes on with the full name. No table entry ends
    // in the suffix, so nothing is found.
    if (auto base = preset(name.substr(0, name.size() - int8Suffix.size()))) {
      base->modelFileName = replaceAll(std::move(base->modelFileName), ".mlmodelc", "_int8.mlmodelc");
      return base;
    }
  }
  for (const auto& entry : staticPresets) {
    // The optional receives a copy of the shared static, so changes to the result, such as the
    // int8 renaming, never reach the preset itself.
    if (entry.name == name) return entry.preset();
  }
  for (const auto& entry : splitPresets) {
    // Built on each call with right context 4, FIFO and update period 40, and splitGraph set, so
    // these configs need runSplit.
    if (entry.name == name) return make(entry.chunkLen, 4, 40, 40, std::string(entry.fileName), true);
  }
  return std::nullopt;
}

}  // namespace quenvox::nemotron3
