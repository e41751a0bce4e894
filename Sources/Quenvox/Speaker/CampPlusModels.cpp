/*
 * Finds, fetches and loads the two CAM++ model bundles in a folder under the package's models
 * root, named after the repository. download treats the folder as ready only when the model cache
 * finds both bundles complete; force deletes the folder first. load prefers a compiled ".mlmodelc"
 * and compiles a ".mlpackage" otherwise. downloadAndLoad gives the hub's recovery loader the
 * bundle set and a closure over load.
 */
#include "Quenvox/Speaker/CampPlusModels.hpp"

#include <set>
#include <string>

#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {

namespace {

namespace Names = ModelNames::CampPlus;

// A function-local static, so the logger is built once, on first use, and safely across threads.
const AppLogger& campPlusLogger() {
  static const AppLogger logger("CampPlusModels");
  return logger;
}

// The two bundle names the cache must find complete before the folder counts as ready.
std::set<std::string> requiredBundles() { return {std::string(Names::preprocessorFile), std::string(Names::modelFile)}; }

std::shared_ptr<const platform::MLModel> loadModel(const std::string& name, const std::filesystem::path& folder,
                                                   platform::MLComputeUnits units) {
  const platform::MLModelConfiguration configuration{units, true};
  // With the error_code overload, exists reports false instead of throwing, so an unreadable path
  // falls through to the next candidate and in the end to the not-found error.
  std::error_code error;
  const auto compiled = folder / (name + ".mlmodelc");
  // A compiled bundle wins. A package is compiled again on every load that finds no compiled
  // bundle.
  if (std::filesystem::exists(compiled, error)) return platform::MLModel::load(compiled, configuration);
  const auto package = folder / (name + ".mlpackage");
  if (std::filesystem::exists(package, error)) {
    return platform::MLModel::load(platform::MLModel::compileModel(package), configuration);
  }
  throw ASRError::processingFailed("CAM++ model not found: " + name);
}

}  // namespace

std::filesystem::path CampPlusModels::modelsRootDirectory() {
  return MLModelConfigurationUtils::packageFolderOrTemporary() / "Models";
}

bool CampPlusModels::modelsExist(const std::filesystem::path& folder) {
  return ModelCache::incompleteFiles(folder, requiredBundles()).empty();
}

std::filesystem::path CampPlusModels::download(bool force, const DownloadProgressHandler& progressHandler,
                                               const platform::CancellationToken& token) {
  const auto root = modelsRootDirectory();
  const auto folder = root / std::string(folderName(Repo::campPlus));
  if (force) {
    std::error_code ignored;
    // Removal errors are dropped, so the download goes ahead even if old files stay behind.
    std::filesystem::remove_all(folder, ignored);
  } else if (modelsExist(folder)) {
    campPlusLogger().info("CAM++ models already present at: " + folder.string());
    return folder;
  }
  campPlusLogger().info("Downloading CAM++ models from HuggingFace...");
  // The hub is given the root, not the folder. The path returned below is computed the same way
  // that modelsExist checks it.
  ModelHub::download(Repo::campPlus, root, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler, std::nullopt,
                     token);
  // The folder is returned without being checked again after the download.
  return folder;
}

CampPlusModels CampPlusModels::load(const std::filesystem::path& folder) {
  CampPlusModels models;
  // The preprocessor loads first, so a missing preprocessor throws before the embedding model is
  // tried.
  models.preprocessor = loadModel(std::string(Names::preprocessor), folder, platform::MLComputeUnits::cpuOnly);
  // Only the embedding network may use the GPU.
  models.model = loadModel(std::string(Names::model), folder, platform::MLComputeUnits::cpuAndGPU);
  campPlusLogger().info("Loaded CAM++ speaker-embedding models");
  return models;
}

CampPlusModels CampPlusModels::downloadAndLoad(const DownloadProgressHandler& progressHandler,
                                               const platform::CancellationToken& token) {
  const auto root = modelsRootDirectory();
  const auto folder = root / std::string(folderName(Repo::campPlus));
  // This only logs; the recovery loader makes its own readiness decision below.
  if (modelsExist(folder)) campPlusLogger().info("CAM++ models already present at: " + folder.string());
  // The hub fetches what is not ready and, when a load from a folder judged ready fails,
  // purges the folder and fetches it once more (not in offline mode).
  return ModelHub::loadWithRecovery<CampPlusModels>(Repo::campPlus, root, requiredBundles(), std::nullopt,
                                                    DownloadConfig::defaultConfig, progressHandler,
                                                    [&] { return load(folder); }, token);
}

}  // namespace quenvox
