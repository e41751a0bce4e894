/*
 * Builds the rewriting section's controls from three sources: the model library's install states,
 * the stored preferences reached through the settings edit, and the rewrite setup copied from the
 * store when the section is made. installed() filters the catalogue's rewrite models to those the
 * library marks installed, and model() and chooseModel() both index into that list, so a picker
 * position only means something against the library state it was drawn from. backend() and
 * chooseBackend() share backendValues() and shownBackend(), so positions map to preferences the
 * same way when drawing and when choosing. Every write goes through the edit.
 */
#include "Dorvik/RewritingSection.hpp"

#include <algorithm>

#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/RewriteAvailability.hpp"

namespace dorvik {

std::vector<CatalogModel> RewritingSection::installed() const {
  std::vector<CatalogModel> installed;
  for (const auto& entry : ModelCatalog::rewriting()) {
    // A model missing from the library's states counts as not installed, as does any state other
    // than Installed.
    const auto found = library_.states().find(entry.id);
    if (found != library_.states().end() && found->second.is<ModelLibrary::State::Installed>()) {
      installed.push_back(entry);
    }
  }
  return installed;
}

CatalogModel RewritingSection::localModel() const {
  // A chosen model wins even when it is not installed, as long as the catalogue still knows its
  // id; an id the catalogue does not know falls through to the installed ones.
  if (const auto& chosen = edit_.preferences().rewriteModel) {
    if (const auto* entry = ModelCatalog::model(*chosen)) return *entry;
  }
  if (const auto models = installed(); !models.empty()) return models.front();
  if (setup_.suggestedDownload) {
    if (const auto* entry = ModelCatalog::model(*setup_.suggestedDownload)) return *entry;
  }
  // Reached only when nothing is chosen, installed or suggested; the catalogue's first rewrite
  // model stands in.
  return ModelCatalog::rewriting().front();
}

std::vector<CatalogModel> RewritingSection::models() const {
  std::vector<CatalogModel> models(ModelCatalog::rewriting().begin(), ModelCatalog::rewriting().end());
  // The comparator only ranks the suggested download ahead of the rest and calls every other pair
  // equal, so stable_sort keeps catalogue order for everything else: catalogue A, B, C with
  // suggestion C gives C, A, B. With no suggestion, or one matching no id, the order is unchanged.
  std::stable_sort(models.begin(), models.end(), [&](const CatalogModel& a, const CatalogModel& b) {
    return a.id == setup_.suggestedDownload && b.id != setup_.suggestedDownload;
  });
  return models;
}

std::string RewritingSection::inUse() const {
  // With no back end in the setup this shows "None"; any back end that is not Local is the
  // platform model.
  if (!setup_.backend) return "None";
  const auto* local = setup_.backend->as<RewriteBackend::Local>();
  if (!local) return "Apple Intelligence";
  const auto* entry = ModelCatalog::model(local->modelID);
  // A local model the catalogue no longer lists is shown by its raw id, followed by ", on this
  // Mac".
  return (entry ? entry->displayName : local->modelID) + ", on this Mac";
}

Toggle RewritingSection::rewriting() const {
  return {"\u201CRewrite that\u2026\u201D and \u201CMake that shorter\u201D rewrite your last dictation or the selection",
          edit_.preferences().rewriting, setup_.backend.has_value()};
}

std::vector<RewriteBackendPreference> RewritingSection::backendValues() const {
  // Where the platform model cannot run at all, the local model is the one back end there is:
  // neither the platform model nor a choice between the two is offered.
  if (edit_.store().appleRewriteAvailability() == RewriteAvailability::deviceNotEligible) {
    return {RewriteBackendPreference::local};
  }
  return {RewriteBackendPreference::automatic, RewriteBackendPreference::apple, RewriteBackendPreference::local};
}

std::optional<std::size_t> RewritingSection::shownBackend() const {
  const auto values = backendValues();
  auto preference = edit_.preferences().rewriteBackend;
  // Automatic without the platform model is the local model.
  if (preference == RewriteBackendPreference::automatic && !positionOf(values, preference)) {
    preference = RewriteBackendPreference::local;
  }
  return positionOf(values, preference);
}

Picker RewritingSection::backend() const {
  Picker picker("Use");
  for (const auto value : backendValues()) {
    switch (value) {
      case RewriteBackendPreference::automatic:
        picker.options.emplace_back("Automatic");
        break;
      case RewriteBackendPreference::apple:
        picker.options.emplace_back("Apple Intelligence");
        break;
      case RewriteBackendPreference::local:
        // The label follows localModel()'s fallback order: the chosen model, then the first
        // installed, then the suggested download, then the catalogue's first.
        picker.options.push_back("On-device model: " + localModel().displayName);
        break;
    }
  }
  picker.selected = shownBackend();
  return picker;
}

void RewritingSection::chooseBackend(std::size_t index) {
  const auto values = backendValues();
  // The option shown already: a preference it stands in for stays stored.
  if (index >= values.size() || shownBackend() == index) return;
  edit_.set(&Preferences::rewriteBackend, values[index]);
}

Picker RewritingSection::model() const {
  const auto models = installed();
  // Position 0, "Best installed", stands for no stored model (nullopt), and positions 1 to n are
  // the installed models, so values runs parallel to options. A stored model that is not installed
  // matches nothing and leaves the selection empty.
  Picker picker("On-device model", {"Best installed"}, !models.empty());
  std::vector<std::optional<std::string>> values{std::nullopt};
  for (const auto& entry : models) {
    picker.options.push_back(entry.displayName);
    values.emplace_back(entry.id);
  }
  picker.selected = positionOf(values, edit_.preferences().rewriteModel);
  return picker;
}

void RewritingSection::chooseModel(std::size_t index) {
  const auto models = installed();
  // n installed models give n + 1 positions, so only an index above n is rejected; index 0 clears
  // the choice.
  if (index > models.size()) return;
  edit_.set(&Preferences::rewriteModel, index == 0 ? std::nullopt : std::optional(models[index - 1].id));
}

std::optional<Caption> RewritingSection::availabilityNote() const {
  const auto note = settingsNote(setup_.availability);
  if (!note) return std::nullopt;
  return Caption{std::string(*note)};
}

std::optional<std::string> RewritingSection::memoryNote(const CatalogModel& model, std::uint64_t physicalMemory) {
  // Models without rewrite data, and models that fit, get no note. physicalMemory >> 30 gives
  // whole gibibytes rounded down: 8589934592 bytes shows 8 GB, and 12.5 GiB shows 12.
  if (!model.rewrite || model.rewrite->fits(physicalMemory)) return std::nullopt;
  return "Needs " + model.rewrite->memoryDescription() + " of memory; this Mac has " +
         std::to_string(physicalMemory >> 30) + " GB.";
}

std::vector<ModelRow> RewritingSection::rows() const {
  std::vector<ModelRow> rows;
  for (const auto& entry : models()) {
    auto row = ModelRow::of(entry, library_, runnable_);
    row.note = memoryNote(entry, physicalMemory_);
    // The same memory note both explains the row and blocks its download; ModelRow::of fills in
    // the rest from the library and the runnable judgement.
    row.downloadDisabled = row.note.has_value();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace dorvik
