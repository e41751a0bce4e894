/*
 * Converts a stage to its error-payload name and back, to its bundle name by position in the model
 * catalogue, and to its slot in the timing record.
 */
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovStage.hpp"

#include "Quenvox/ModelNamesSynthesis.hpp"

namespace quenvox {

std::string_view rawValue(ZoruviVovStage stage) {
  switch (stage) {
    case ZoruviVovStage::albert: return "albert";
    case ZoruviVovStage::postAlbert: return "postAlbert";
    case ZoruviVovStage::alignment: return "alignment";
    case ZoruviVovStage::prosody: return "prosody";
    case ZoruviVovStage::noise: return "noise";
    case ZoruviVovStage::vocoder: return "vocoder";
    case ZoruviVovStage::tail: return "tail";
  }
  // Reached only by a value outside the seven enumerators, which gets an empty name.
  return {};
}

std::optional<ZoruviVovStage> zoruviVovStageFromRawValue(std::string_view text) {
  for (const auto stage : allZoruviVovStages) {
    if (rawValue(stage) == text) return stage;
  }
  return std::nullopt;
}

// Relies on the enumerators being declared in the catalogue's order, with albert at index 0
// through tail at 6.
std::string_view bundleName(ZoruviVovStage stage) {
  // The catalogue lists the bundles in stage order.
  return ModelNames::ZoruviVov::requiredCoreMLModels[static_cast<std::size_t>(stage)];
}

double& ZoruviVovStageTimings::operator[](ZoruviVovStage stage) {
  switch (stage) {
    case ZoruviVovStage::albert: return albert;
    case ZoruviVovStage::postAlbert: return postAlbert;
    case ZoruviVovStage::alignment: return alignment;
    case ZoruviVovStage::prosody: return prosody;
    case ZoruviVovStage::noise: return noise;
    case ZoruviVovStage::vocoder: return vocoder;
    // tail and any unlisted value share the final return.
    case ZoruviVovStage::tail: break;
  }
  return tail;
}

}  // namespace quenvox
