/*
 * Finds where installed or bundled models live. Each lookup checks the catalogue entry's kind and
 * whether the store has the entry installed, then gives a path or nothing. Whisper files are
 * looked for first in the store, then under "models" in the bundle's resources. The list functions
 * call the single lookups for each catalogue entry, in catalogue order.
 */
#include "DorvikModels/ModelLocator.hpp"

#include <algorithm>
#include <span>
#include <system_error>

#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/WhisperModels.hpp"

namespace dorvik::ModelLocator {

namespace {

// Catalogue order is kept and entries that are not installed are left out, so an empty store gives
// an empty list.
std::vector<std::string> installedIds(std::span<const CatalogModel> group, const ModelStore& store) {
  std::vector<std::string> ids;
  for (const auto& entry : group) {
    if (store.isInstalled(entry)) ids.push_back(entry.id);
  }
  return ids;
}

}  // namespace

std::optional<std::filesystem::path> parakeetFolder(std::string_view id, const ModelStore& store) {
  const auto* entry = ModelCatalog::model(id);
  // An unknown id, an id of another engine kind or an entry that is not installed each give
  // nothing.
  if (!entry || entry->kind != EngineKind::parakeet || !store.isInstalled(*entry)) return std::nullopt;
  return store.folder(*entry);
}

std::optional<std::filesystem::path> rewritingFile(std::string_view id, const ModelStore& store) {
  const auto* entry = ModelCatalog::model(id);
  // The entry's first listed file is taken as the model file; an entry with no files gives
  // nothing.
  if (!entry || entry->kind != EngineKind::llama || entry->files.empty() || !store.isInstalled(*entry)) {
    return std::nullopt;
  }
  return store.folder(*entry) / entry->files.front().path;
}

std::optional<std::filesystem::path> bundleDirectory(const platform::Bundle& bundle) {
  if (!bundle.resourceFolder()) return std::nullopt;
  return *bundle.resourceFolder() / "models";
}

std::optional<std::filesystem::path> whisperFile(std::string_view name, const ModelStore& store,
                                                 const platform::Bundle& bundle) {
  const auto& known = WhisperModels::known();
  // Only names from the catalogue are looked up, so a name such as "../x" never becomes a path.
  if (std::find(known.begin(), known.end(), name) == known.end()) return std::nullopt;
  if (const auto* entry = ModelCatalog::whisperModel(name); entry && store.isInstalled(*entry)) {
    return store.folder(*entry) / name;
  }
  if (const auto folder = bundleDirectory(bundle)) {
    auto file = *folder / name;
    std::error_code error;
    // The store wins over the bundle. A bundled file counts only when it is a regular file, and a
    // failed check counts as absent.
    if (std::filesystem::is_regular_file(file, error)) return file;
  }
  return std::nullopt;
}

std::vector<std::string> availableWhisper(const ModelStore& store, const platform::Bundle& bundle) {
  std::vector<std::string> names;
  for (const auto& name : WhisperModels::known()) {
    if (whisperFile(name, store, bundle)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> installedParakeet(const ModelStore& store) {
  return installedIds(ModelCatalog::parakeet(), store);
}

std::vector<std::string> installedRewriting(const ModelStore& store) {
  return installedIds(ModelCatalog::rewriting(), store);
}

}  // namespace dorvik::ModelLocator
