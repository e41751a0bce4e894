/*
 * Builds the named per-stage compute-unit presets, picks a default from the running system's major
 * version, maps TtsComputeUnitPreset values to presets, and indexes the units by stage.
 */
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovComputeUnits.hpp"

#include "Platform/Host/SystemVersion.hpp"

namespace quenvox {

namespace {

using Units = platform::MLComputeUnits;

// Positional order follows the struct's fields, albert through tail.
constexpr ZoruviVovComputeUnits uniform(Units units) { return {units, units, units, units, units, units, units}; }

constexpr ZoruviVovComputeUnits neuralEngineWithTail(Units tail) {
  constexpr Units ane = Units::cpuAndNeuralEngine;
  // Every stage runs on cpuAndNeuralEngine except noise and tail, which both get the given units.
  return {.albert = ane, .postAlbert = ane, .alignment = ane, .prosody = ane, .noise = tail, .vocoder = ane, .tail = tail};
}

}  // namespace

const ZoruviVovComputeUnits ZoruviVovComputeUnits::allAne = uniform(Units::cpuAndNeuralEngine);
const ZoruviVovComputeUnits ZoruviVovComputeUnits::aneTailGpu = neuralEngineWithTail(Units::cpuAndGPU);
const ZoruviVovComputeUnits ZoruviVovComputeUnits::aneTailCpu = neuralEngineWithTail(Units::cpuOnly);
const ZoruviVovComputeUnits ZoruviVovComputeUnits::cpuAndGpu = uniform(Units::cpuAndGPU);
const ZoruviVovComputeUnits ZoruviVovComputeUnits::cpuOnly = uniform(Units::cpuOnly);

ZoruviVovComputeUnits ZoruviVovComputeUnits::defaultUnits() {
  // Read on every call, e.g. major version 26 gives aneTailGpu and 27 gives aneTailCpu.
  return platform::SystemVersion::current().majorVersion >= 27 ? aneTailCpu : aneTailGpu;
}

ZoruviVovComputeUnits ZoruviVovComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
  switch (preset) {
    case TtsComputeUnitPreset::allAne: return allAne;
    case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu;
    case TtsComputeUnitPreset::cpuOnly: return cpuOnly;
    case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu;
    // default_ falls through to defaultUnits(); aneTailCpu has no preset case of its own and is
    // reached only this way.
    case TtsComputeUnitPreset::default_: break;
  }
  return defaultUnits();
}

platform::MLComputeUnits ZoruviVovComputeUnits::operator[](ZoruviVovStage stage) const {
  switch (stage) {
    case ZoruviVovStage::albert: return albert;
    case ZoruviVovStage::postAlbert: return postAlbert;
    case ZoruviVovStage::alignment: return alignment;
    case ZoruviVovStage::prosody: return prosody;
    case ZoruviVovStage::noise: return noise;
    case ZoruviVovStage::vocoder: return vocoder;
    // tail, and any value outside the listed stages, returns the tail units.
    case ZoruviVovStage::tail: break;
  }
  return tail;
}

}  // namespace quenvox
