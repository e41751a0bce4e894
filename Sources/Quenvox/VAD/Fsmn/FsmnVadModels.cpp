/*
 * Finds, fetches and loads the detector's two compiled bundles. download checks the cache folder
 * and fetches the repository through the model hub when a bundle is incomplete. load opens each
 * bundle with its role's compute units. downloadAndLoad joins the two and goes through the hub's
 * recovery path, which refetches a cache that fails to load. The same set of bundle names from the
 * constants table drives the existence check and the recovery.
 */
#include "Quenvox/VAD/Fsmn/FsmnVadModels.hpp"

#include <set>
#include <stdexcept>
#include <string>

#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/VAD/VadModelFolders.hpp"

namespace quenvox {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  // A function-local static, made once on first use and shared by all calls.
  static const AppLogger shared("FsmnVadModels");
  return shared;
}

fs::path modelsRoot() { return defaultVadBaseFolder() / "Models"; }

// The compiled bundle names taken from the constants table; a repeated name would count once.
std::set<std::string> bundleFiles() {
  std::set<std::string> files;
  for (const auto& entry : FsmnVadConstants::models) files.emplace(entry.file);
  return files;
}

std::shared_ptr<platform::MLModel> loadOne(const fs::path& folder, const FsmnVadModelEntry& entry) {
  const std::string name(entry.name);
  const auto configuration = MLModelConfigurationUtils::defaultConfiguration(entry.computeUnits);
  const fs::path compiled = folder / entry.file;
  std::error_code error;
  // Uses the error-code overload, so a filesystem failure does not throw here and counts as the
  // bundle being absent.
  if (fs::exists(compiled, error)) return platform::MLModel::load(compiled, configuration);
  // The runtime layer loads compiled bundles only; it has no compiler for model packages.
  if (fs::exists(folder / (name + ".mlpackage"), error)) {
    throw ASRError::processingFailed("FSMN-VAD model package cannot be compiled here: " + name + ".mlpackage");
  }
  throw ASRError::processingFailed("FSMN-VAD model not found: " + name);
}

}  // namespace

FsmnVadModels::FsmnVadModels(std::shared_ptr<platform::MLModel> preprocessor, std::shared_ptr<platform::MLModel> scorer)
    : models_{std::move(preprocessor), std::move(scorer)} {
  // Both slots are checked here so that model() can dereference without a null test.
  if (!models_[0] || !models_[1]) throw std::invalid_argument("FsmnVadModels needs a preprocessor and a scorer");
}

fs::path FsmnVadModels::download(bool force, const DownloadProgressHandler& progressHandler) {
  const fs::path root = modelsRoot();
  const fs::path folder = root / std::string(folderName(Repo::fsmnVad));
  // With force, the folder is removed with errors ignored, and a fetch always follows.
  if (force) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  } else if (modelsExist(folder)) {
    logger().info("FSMN-VAD models already present at: " + folder.string());
    return folder;
  }
  logger().info("Downloading FSMN-VAD models from HuggingFace...");
  // Fetches into the models root. The returned folder is not checked here; load throws if a bundle
  // is still missing.
  ModelHub::download(Repo::fsmnVad, root, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler);
  return folder;
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
  auto preprocessor = loadOne(folder, FsmnVadConstants::entry(Role::preprocessor));
  auto scorer = loadOne(folder, FsmnVadConstants::entry(Role::scorer));
  logger().info("Loaded FSMN-VAD models");
  return FsmnVadModels(std::move(preprocessor), std::move(scorer));
}

bool FsmnVadModels::modelsExist(const fs::path& folder) { return ModelCache::incompleteFiles(folder, bundleFiles()).empty(); }

FsmnVadModels FsmnVadModels::downloadAndLoad(const DownloadProgressHandler& progressHandler) {
  const fs::path folder = download(false, progressHandler);
  // load is passed as a callback so the hub can run it again after a refetch.
  return ModelHub::loadWithRecovery<FsmnVadModels>(Repo::fsmnVad, modelsRoot(), bundleFiles(), std::nullopt,
                                                   DownloadConfig::defaultConfig, progressHandler,
                                                   [&] { return load(folder); });
}

}  // namespace quenvox
