/*
 * Derives an engine's kind, menu name and live-text support from its variant case and the model
 * catalogue.
 */
#include "DorvikCore/EngineChoice.hpp"

#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/WhisperModels.hpp"

namespace dorvik {

EngineKind EngineChoice::kind() const {
  // Anything that is neither Apple nor Whisper counts as Parakeet.
  if (std::holds_alternative<Apple>(value_)) return EngineKind::apple;
  if (std::holds_alternative<Whisper>(value_)) return EngineKind::whisper;
  return EngineKind::parakeet;
}

std::string EngineChoice::displayName() const {
  // The locale is part of the name, e.g. "Apple Speech (de_DE)".
  if (const auto* a = as<Apple>()) return "Apple Speech (" + a->locale + ")";
  if (const auto* w = as<Whisper>()) {
    // The catalogue's name comes first; a model not in the catalogue is named from its file.
    if (const auto* entry = ModelCatalog::whisperModel(w->model)) return entry->displayName;
    return "Whisper " + WhisperModels::shortName(w->model);
  }
  const auto& p = std::get<Parakeet>(value_);
  // An uncatalogued Parakeet model shows its raw identifier.
  if (const auto* entry = ModelCatalog::model(p.model)) return entry->displayName;
  return "Parakeet " + p.model;
}

bool EngineChoice::supportsLiveText() const {
  // Only the two smallest Whisper models decode fast enough to redo every quarter second.
  if (const auto* w = as<Whisper>()) return w->model == "ggml-tiny.en.bin" || w->model == "ggml-base.en.bin";
  // Every engine other than Whisper offers live text.
  return true;
}

}  // namespace dorvik
