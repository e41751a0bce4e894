/*
 * Judges the installed Parakeet models once, in the constructor, and answers every later question
 * from that stored judgement. judged_ maps each installed Parakeet id to its problem, or to none
 * when it runs; parakeet_ keeps the runnable ids and the first problem in catalogue order. For
 * Parakeet models that were not installed at construction, problem() gives nothing and runsHere()
 * falls back on the catalogue entry's own runsHere().
 */
#include "Dorvik/RunnableModels.hpp"

#include <algorithm>

#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikParakeet/ParakeetTranscriber.hpp"

namespace dorvik {

RunnableModels::RunnableModels(ModelStore store) : store_(std::move(store)) {
  for (const auto& entry : ModelCatalog::parakeet()) {
    // Models that are not installed are not judged and never get an entry in judged_.
    if (!store_.isInstalled(entry)) continue;
    std::optional<std::string> found;
    if (const auto fault = ParakeetTranscriber::problem(entry.id, store_.folder(entry))) {
      found = fault->localizedDescription();
      // Only the first failing model's problem is kept, in catalogue order.
      if (!parakeet_.problem) parakeet_.problem = found;
    } else {
      parakeet_.runnable.push_back(entry.id);
    }
    judged_.emplace(entry.id, std::move(found));
  }
}

std::optional<std::string> RunnableModels::problem(const CatalogModel& entry) const {
  if (entry.kind != EngineKind::parakeet) return std::nullopt;
  const auto found = judged_.find(entry.id);
  return found == judged_.end() ? std::nullopt : found->second;
}

bool RunnableModels::runsHere(const CatalogModel& entry) const {
  if (entry.kind == EngineKind::parakeet) {
    const auto found = judged_.find(entry.id);
    // A judged entry runs exactly when it holds no problem.
    return found == judged_.end() ? entry.runsHere() : !found->second;
  }
  // The other engines need no runtime of this build's: installed, they run.
  return entry.runsHere() || store_.isInstalled(entry);
}

bool RunnableModels::offersParakeet() const {
  const auto& entries = ModelCatalog::parakeet();
  return std::any_of(entries.begin(), entries.end(), [&](const CatalogModel& entry) { return runsHere(entry); });
}

}  // namespace dorvik
