/*
 * Supplies the preset choices of compute units and resolves a choice into concrete units for a
 * placement. It also hashes a choice so it can key unordered containers.
 */
#include "Quenvox/TTS/PocketTTS/PocketTtsComputeUnits.hpp"

namespace quenvox::pockettts {

PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
  return {.conditioner = MLComputeUnits::cpuAndGPU,
          .flowLM = MLComputeUnits::cpuAndGPU,
          .flowDecoder = MLComputeUnits::cpuAndGPU,
          .mimiDecoder = MLComputeUnits::cpuOnly,
          .mimiEncoder = MLComputeUnits::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(MLComputeUnits units) {
  return {.conditioner = units, .flowLM = units, .flowDecoder = units, .mimiDecoder = units, .mimiEncoder = units};
}

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
  // Only the flow language model's default depends on placement. With ane it is CPU plus Neural
  // Engine; with any other placement it is all units.
  const MLComputeUnits flowDefault =
      placement == PocketTtsModelPlacement::ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
  // Resolved has no Mimi encoder entry, so mimiEncoder is dropped here whatever it holds.
  return {.conditioner = conditioner.value_or(MLComputeUnits::all),
          .flowLM = flowLM.value_or(flowDefault),
          .flowDecoder = flowDecoder.value_or(MLComputeUnits::all),
          .mimiDecoder = mimiDecoder.value_or(MLComputeUnits::cpuOnly)};
}

std::string pocketTtsLabel(MLComputeUnits units) { return platform::name(units); }

}  // namespace quenvox::pockettts

std::size_t std::hash<quenvox::pockettts::PocketTtsComputeUnits>::operator()(
    const quenvox::pockettts::PocketTtsComputeUnits& units) const noexcept {
  std::size_t hash = 0;
  for (const auto& field : {units.conditioner, units.flowLM, units.flowDecoder, units.mimiDecoder, units.mimiEncoder}) {
    // An absent stage counts as 0 and a present one as its raw value plus 1, so an unset stage and
    // the first enumerator hash differently. The base-31 fold keeps the order of the stages
    // significant.
    const std::size_t value = field ? static_cast<std::size_t>(*field) + 1 : 0;
    hash = hash * 31 + value;
  }
  return hash;
}
