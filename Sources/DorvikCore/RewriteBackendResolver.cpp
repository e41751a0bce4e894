/*
 * Chooses the rewrite back end. The platform model is used when it is preferred, or under
 * `automatic` when it is available. Otherwise the first installed local catalogue model that fits
 * memory is used; failing that, a fitting model is suggested for download, or a memory shortage is
 * reported.
 */
#include "DorvikCore/RewriteBackendResolver.hpp"

#include <algorithm>

#include "DorvikCore/ModelCatalog.hpp"

namespace dorvik::RewriteBackendResolver {
namespace {

RewriteSetup resolveLocal(const std::optional<std::string>& preferredModel, const std::vector<std::string>& installed,
                          std::uint64_t physicalMemory) {
  std::vector<const CatalogModel*> fitting, usable;
  for (const CatalogModel& model : ModelCatalog::rewriting()) {
    // Catalogue entries without a rewrite spec are skipped, and so are those that need more memory
    // than the machine has.
    if (!model.rewrite || !model.rewrite->fits(physicalMemory)) continue;
    fitting.push_back(&model);
    if (std::find(installed.begin(), installed.end(), model.id) != installed.end()) usable.push_back(&model);
  }
  if (preferredModel) {
    const auto preferred =
        std::find_if(usable.begin(), usable.end(), [&](const CatalogModel* model) { return model->id == *preferredModel; });
    // Rotating moves the preferred model to the front and keeps the rest in catalogue order. A
    // preferred model that is not installed or does not fit is ignored.
    if (preferred != usable.end()) std::rotate(usable.begin(), preferred, preferred + 1);
  }
  if (!usable.empty()) return {RewriteBackend::local(usable.front()->id), RewriteAvailability::available, std::nullopt};
  // Example: the catalogue has models needing 16 GB and 8 GB, the machine has 8 GB, and nothing is
  // installed. Only the second fits, so it is suggested.
  if (!fitting.empty()) return {std::nullopt, RewriteAvailability::modelNotDownloaded, fitting.front()->id};
  return {std::nullopt, RewriteAvailability::notEnoughMemory, std::nullopt};
}

}  // namespace

RewriteSetup resolve(RewriteBackendPreference preference, const std::optional<std::string>& preferredModel,
                     RewriteAvailability apple, const std::vector<std::string>& installed, std::uint64_t physicalMemory) {
  const bool appleAvailable = apple == RewriteAvailability::available;
  if (preference == RewriteBackendPreference::apple) {
    // An explicit platform preference never falls back to local models and passes the platform's
    // own reason through.
    return {appleAvailable ? std::optional(RewriteBackend::apple()) : std::nullopt, apple, std::nullopt};
  }
  if (preference == RewriteBackendPreference::automatic && appleAvailable) {
    return {RewriteBackend::apple(), RewriteAvailability::available, std::nullopt};
  }
  // The platform's own reason is not reported here: local models are the way left.
  return resolveLocal(preferredModel, installed, physicalMemory);
}

}  // namespace dorvik::RewriteBackendResolver
