#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DorvikCore/CatalogModel.hpp"
#include "DorvikModels/ModelStore.hpp"

// Which models this build can run, judged by what its neural runtime loads rather than by the
// platform's name: a Parakeet model runs when every one of its bundles carries a manifest the
// runtime reads, naming a backend the runtime has. Reads file metadata and the bundles'
// manifests only; any thread may call it.
namespace dorvik::RunnableModels {

// Why the installed entry cannot run here, in the Parakeet engine's words (naming the bundle);
// nothing when it can, when it is not installed, and for the other engines' models.
std::optional<std::string> problem(const CatalogModel& entry, const ModelStore& store);

// An installed entry by its bundles, any other by the files the catalogue lists for it.
bool runsHere(const CatalogModel& entry, const ModelStore& store);

// The installed Parakeet models, judged in one pass over their bundles.
struct InstalledParakeet {
  std::vector<std::string> runnable;    // the identifiers of those that run here, in catalogue order
  std::optional<std::string> problem;   // the first one's problem that does not, in catalogue order
};
InstalledParakeet parakeet(const ModelStore& store);

// Whether the Parakeet engine can serve here: a model of it installed that runs, or one in the
// catalogue that would run once downloaded.
bool offersParakeet(const ModelStore& store);

}  // namespace dorvik::RunnableModels
