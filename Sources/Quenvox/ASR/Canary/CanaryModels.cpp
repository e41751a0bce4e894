/*
 * Locates, fetches and loads the Canary model set. It hands the cache check, the hub download and
 * the load-with-recovery retry to shared helpers, always with Repo::canary1bV2 and the precision's
 * required-model list. Every operation takes its folder from modelsRoot, so the check, the
 * download and the load all look in the same place. The precision's raw value labels the variant
 * in the download and in the log.
 */
#include "Quenvox/ASR/Canary/CanaryModels.hpp"

#include <string>

#include "Quenvox/ASR/Canary/CanaryConfig.hpp"
#include "Quenvox/ASR/EncoderDecoder/ModelBundleLocator.hpp"
#include "Quenvox/ModelNamesRecognition.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {

namespace fs = std::filesystem;
using platform::MLComputeUnits;

namespace {

// Created on first use and shared by every operation in this file.
const AppLogger& logger() {
  static const AppLogger shared("CanaryModels");
  return shared;
}

}  // namespace

fs::path CanaryModels::modelsRoot() { return MLModelConfigurationUtils::packageFolderOrTemporary() / "Models"; }

fs::path CanaryModels::modelFolder() { return modelsRoot() / std::string(folderName(Repo::canary1bV2)); }

// Nothing is fetched or loaded here; only the cache's list of incomplete files is consulted, and
// an empty list means the set is ready.
bool CanaryModels::modelsExist(const fs::path& folder, CanaryPrecision precision) {
  return ModelCache::incompleteFiles(folder, ModelNames::Canary::requiredModels(precision)).empty();
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const DownloadProgressHandler& progressHandler) {
  return ModelHub::downloadFamily(Repo::canary1bV2, modelsRoot(), ModelNames::Canary::requiredModels(precision),
                                  std::string(rawValue(precision)), force, logger(), "Canary",
                                  " (" + std::string(rawValue(precision)) + ")", progressHandler);
}

CanaryModels CanaryModels::load(const fs::path& folder, CanaryPrecision precision) {
  const CanaryConfig::PrecisionEntry entry = CanaryConfig::entry(precision);
  // Each failed lookup reports this prefix followed by the model's name.
  const std::string notFound = "Canary model not found: ";
  CanaryModels models;
  // The models load one after another, so a failure at one means the ones after it are never
  // tried.
  models.preprocessor = loadCompiledOrPackage(folder, std::string(ModelNames::Canary::preprocessor),
                                              MLComputeUnits::cpuOnly, notFound);
  models.encoder = loadCompiledOrPackage(folder, std::string(entry.encoder), entry.computeUnits, notFound);
  models.decoder = loadCompiledOrPackage(folder, std::string(entry.decoder), entry.computeUnits, notFound);
  models.projection = loadCompiledOrPackage(folder, std::string(ModelNames::Canary::projection),
                                            MLComputeUnits::cpuAndNeuralEngine, notFound);
  models.tokenizer = std::make_shared<const Tokenizer>(folder / std::string(ModelNames::Canary::vocabularyFile));
  logger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
  return models;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler& progressHandler) {
  // The loader closure reloads from modelFolder each time loadWithRecovery calls it, so every
  // attempt reads whatever files are there at that moment.
  return ModelHub::loadWithRecovery<CanaryModels>(
      Repo::canary1bV2, modelsRoot(), ModelNames::Canary::requiredModels(precision), std::string(rawValue(precision)),
      DownloadConfig::defaultConfig, progressHandler, [precision] { return load(modelFolder(), precision); });
}

}  // namespace quenvox
