/*
 * Checks for, fetches and loads the Paraformer set of one precision, all against the same file
 * list from requiredFiles. The lookup operations and download work against modelsRoot.
 * downloadAndLoad passes the hub a closure that calls load, so loading can run again after a
 * refetch. load reads the four models in a fixed order and then the vocabulary; the first failure
 * throws and no partial set is returned.
 */
#include "Quenvox/ASR/Paraformer/ParaformerModels.hpp"

#include "Platform/Files/FileContents.hpp"
#include "Quenvox/ASR/EncoderDecoder/ModelBundleLocator.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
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

// A function-local static, so the logger is built on first use and then shared by every call in
// this file.
const AppLogger& logger() {
  static const AppLogger shared("ParaformerModels");
  return shared;
}

}  // namespace

fs::path ParaformerModels::modelsRoot() { return MLModelConfigurationUtils::packageFolderOrTemporary() / "Models"; }

// The folder does not depend on precision; only requiredFiles changes with it.
fs::path ParaformerModels::modelFolder() { return modelsRoot() / std::string(folderName(Repo::paraformerLargeZh)); }

// The preprocessor and CIF weight files have fixed names, while the encoder and decoder names come
// from the precision and gain the compiled-bundle suffix; as a std::set, any equal names would
// collapse into one entry.
std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
  return {std::string(ModelNames::ParaformerZh::preprocessorFile),
          std::string(ParaformerConfig::encoderName(precision)) + ".mlmodelc",
          std::string(ModelNames::ParaformerZh::cifAlphasFile),
          std::string(ParaformerConfig::decoderName(precision)) + ".mlmodelc", "vocab.json"};
}

// True only when ModelCache reports none of this precision's required files as incomplete.
bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
  return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler) {
  return ModelHub::downloadFamily(Repo::paraformerLargeZh, modelsRoot(), requiredFiles(precision), std::nullopt, force,
                                  logger(), "Paraformer", "", progressHandler);
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
  // The closure captures precision by value and resolves modelFolder on every call, so a reload
  // after a refetch reads the folder afresh.
  return ModelHub::loadWithRecovery<ParaformerModels>(
      Repo::paraformerLargeZh, modelsRoot(), requiredFiles(precision), std::nullopt, DownloadConfig::defaultConfig,
      progressHandler, [precision] { return load(modelFolder(), precision); });
}

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
  const std::string notFound = "Paraformer model not found: ";
  // Used for the encoder, CIF weight model and decoder; only the preprocessor is given cpuOnly.
  const auto accelerated = MLComputeUnits::cpuAndNeuralEngine;
  ParaformerModels models;
  models.preprocessor = loadCompiledOrPackage(folder, std::string(ModelNames::ParaformerZh::preprocessor),
                                              MLComputeUnits::cpuOnly, notFound);
  models.encoder = loadCompiledOrPackage(folder, std::string(ParaformerConfig::encoderName(precision)), accelerated,
                                         notFound);
  models.cifAlphas =
      loadCompiledOrPackage(folder, std::string(ModelNames::ParaformerZh::cifAlphas), accelerated, notFound);
  models.decoder = loadCompiledOrPackage(folder, std::string(ParaformerConfig::decoderName(precision)), accelerated,
                                         notFound);
  // Read after all four models, so a model that fails to load throws before this file is read; the
  // read is capped at tokenVocabularyFileMaxBytes.
  models.vocabulary =
      parseTokenVocabulary(platform::FileContents::readOrThrow(folder / "vocab.json", tokenVocabularyFileMaxBytes));
  logger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

}  // namespace quenvox
