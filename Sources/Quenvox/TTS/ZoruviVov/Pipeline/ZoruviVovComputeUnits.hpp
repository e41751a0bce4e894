#pragma once

// Where each Kokoro stage runs, with the named presets. Only `noise` and `tail` leave the
// Neural Engine in the two tail presets; no preset uses `all`.

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovStage.hpp"

namespace quenvox {

struct ZoruviVovComputeUnits {
  using Units = platform::MLComputeUnits;

  Units albert = Units::cpuAndNeuralEngine;
  Units postAlbert = Units::cpuAndNeuralEngine;
  Units alignment = Units::cpuAndNeuralEngine;
  Units prosody = Units::cpuAndNeuralEngine;
  Units noise = Units::cpuAndGPU;
  Units vocoder = Units::cpuAndNeuralEngine;
  Units tail = Units::cpuAndGPU;

  static const ZoruviVovComputeUnits allAne;
  static const ZoruviVovComputeUnits aneTailGpu;
  static const ZoruviVovComputeUnits aneTailCpu;
  static const ZoruviVovComputeUnits cpuAndGpu;
  static const ZoruviVovComputeUnits cpuOnly;

  // aneTailGpu below system version 27, aneTailCpu from 27 on; read anew on every call
  // (through platform::SystemVersion).
  static ZoruviVovComputeUnits defaultUnits();
  // The preset's units; `default` is defaultUnits() at this moment.
  static ZoruviVovComputeUnits fromPreset(TtsComputeUnitPreset preset);

  Units operator[](ZoruviVovStage stage) const;
  bool operator==(const ZoruviVovComputeUnits&) const = default;
};

}  // namespace quenvox
