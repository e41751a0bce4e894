#include "Dorvik/RunnableModels.hpp"

#include <algorithm>

#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikModels/ModelLocator.hpp"
#include "DorvikParakeet/ParakeetTranscriber.hpp"

namespace dorvik::RunnableModels {

std::optional<std::string> problem(const CatalogModel& entry, const ModelStore& store) {
  if (entry.kind != EngineKind::parakeet) return std::nullopt;
  const auto folder = ModelLocator::parakeetFolder(entry.id, store);
  if (!folder) return std::nullopt;
  const auto fault = ParakeetTranscriber::problem(entry.id, *folder);
  if (!fault) return std::nullopt;
  return fault->localizedDescription();
}

bool runsHere(const CatalogModel& entry, const ModelStore& store) {
  if (store.isInstalled(entry)) return !problem(entry, store);
  return entry.runsHere();
}

InstalledParakeet parakeet(const ModelStore& store) {
  InstalledParakeet installed;
  for (const auto& entry : ModelCatalog::parakeet()) {
    if (!store.isInstalled(entry)) continue;
    if (auto found = problem(entry, store)) {
      if (!installed.problem) installed.problem = std::move(found);
    } else {
      installed.runnable.push_back(entry.id);
    }
  }
  return installed;
}

bool offersParakeet(const ModelStore& store) {
  const auto& entries = ModelCatalog::parakeet();
  return std::any_of(entries.begin(), entries.end(),
                     [&](const CatalogModel& entry) { return runsHere(entry, store); });
}

}  // namespace dorvik::RunnableModels
