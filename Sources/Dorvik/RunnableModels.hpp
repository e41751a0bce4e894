#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DorvikCore/CatalogModel.hpp"
#include "DorvikModels/ModelStore.hpp"

namespace dorvik {

// Which models this build can run, judged by what its neural runtime loads rather than by the
// platform's name: a Parakeet model runs when every one of its bundles carries a manifest the
// runtime reads, naming a backend the runtime has. The installed Parakeet models are judged
// once, when the value is made (reading file metadata and the bundles' manifests; any thread
// may make one), and every question is answered from that one judgement, so a view makes one
// per drawing and hands it to each row and section that asks.
class RunnableModels {
 public:
  // The installed Parakeet models.
  struct InstalledParakeet {
    std::vector<std::string> runnable;   // the identifiers of those that run here, in catalogue order
    std::optional<std::string> problem;  // the first one's problem that does not, in catalogue order
  };

  explicit RunnableModels(ModelStore store);

  // Why the entry, installed when judged, cannot run here, in the Parakeet engine's words
  // (naming the bundle); nothing when it can, when it was not installed, and for the other
  // engines' models.
  std::optional<std::string> problem(const CatalogModel& entry) const;
  // An installed entry by its bundles, any other by the files the catalogue lists for it.
  bool runsHere(const CatalogModel& entry) const;
  const InstalledParakeet& parakeet() const { return parakeet_; }
  // Whether the Parakeet engine can serve here: a model of it installed that runs, or one in the
  // catalogue that would run once downloaded.
  bool offersParakeet() const;

 private:
  ModelStore store_;
  std::map<std::string, std::optional<std::string>> judged_;  // installed Parakeet models by id: their problem
  InstalledParakeet parakeet_;
};

}  // namespace dorvik
