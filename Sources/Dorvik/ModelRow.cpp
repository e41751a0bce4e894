/*
 * Builds one settings row from the library's current state and derives what the row shows from it.
 * A row is a snapshot, so a state change needs a new row from of().
 */
#include "Dorvik/ModelRow.hpp"

namespace dorvik {

// The buttons capture the library by reference and the model by value.
ModelRow ModelRow::of(const CatalogModel& model, ModelLibrary& library, const RunnableModels& runnable) {
  const bool runs = runnable.runsHere(model);
  // The library outlives the settings that show its rows.
  return ModelRow{.model = model,
                  .state = library.state(model),
                  .download = [&library, model] { library.download(model); },
                  .cancel = [&library, model] { library.cancel(model); },
                  .remove = [&library, model] { library.remove(model); },
                  .note = runs ? std::nullopt : std::optional<std::string>(cannotRunNote),
                  .downloadDisabled = false,
                  .removalFailure = library.removalFailure(model),
                  .runsHere = runs};
}

std::string ModelRow::details() const {
  return model.languages + " \u00B7 " + model.sizeDescription() + " \u00B7 " + model.licence;
}

std::optional<std::string> ModelRow::failure() const {
  // A download failure takes precedence over a removal failure.
  if (const auto* failed = state.as<ModelLibrary::State::Failed>()) return failed->message;
  return removalFailure;
}

ModelRow::Control ModelRow::control() const {
  if (state.is<ModelLibrary::State::Downloading>()) return Control::progress;
  if (state.is<ModelLibrary::State::Installed>()) return Control::remove;
  // Failed and not installed both offer a download only when the model runs here; a download under
  // way shows progress either way.
  return runsHere ? Control::download : Control::none;
}

double ModelRow::fraction() const {
  const auto* downloading = state.as<ModelLibrary::State::Downloading>();
  return downloading ? downloading->fraction : 0;
}

}  // namespace dorvik
