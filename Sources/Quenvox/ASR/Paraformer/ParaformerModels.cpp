#include "Quenvox/ASR/Paraformer/ParaformerModels.hpp"

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Quenvox/ASR/EncoderDecoder/ModelBundleLocator.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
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

const AppLogger& logger() {
  static const AppLogger shared("ParaformerModels");
  return shared;
}

platform::MLModelConfiguration onUnits(MLComputeUnits units) {
  platform::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return configuration;
}

}  // namespace

fs::path ParaformerModels::modelsRoot() { return MLModelConfigurationUtils::packageFolderOrTemporary() / "Models"; }

fs::path ParaformerModels::modelFolder() { return modelsRoot() / std::string(folderName(Repo::paraformerLargeZh)); }

std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
  return {std::string(ModelNames::ParaformerZh::preprocessorFile),
          std::string(ParaformerConfig::encoderName(precision)) + ".mlmodelc",
          std::string(ModelNames::ParaformerZh::cifAlphasFile),
          std::string(ParaformerConfig::decoderName(precision)) + ".mlmodelc", "vocab.json"};
}

bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
  return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler) {
  const fs::path folder = modelFolder();
  if (force) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  } else if (modelsExist(folder, precision)) {
    logger().info("Paraformer models already present at: " + folder.string());
    return folder;
  }
  logger().info("Downloading Paraformer models from HuggingFace...");
  ModelHub::download(Repo::paraformerLargeZh, modelsRoot(), std::nullopt, {}, DownloadConfig::defaultConfig,
                     progressHandler);
  logger().info("Successfully downloaded Paraformer models");
  return folder;
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
  return ModelHub::loadWithRecovery<ParaformerModels>(
      Repo::paraformerLargeZh, modelsRoot(), requiredFiles(precision), std::nullopt, DownloadConfig::defaultConfig,
      progressHandler, [precision] { return load(modelFolder(), precision); });
}

TokenVocabulary ParaformerModels::parseVocabulary(std::string_view json) {
  const auto document = platform::JSONReading::parseIfValid(json);
  auto vocabulary = document ? tokenVocabularyFromJSON(*document) : std::nullopt;
  if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
  return std::move(*vocabulary);
}

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
  const std::string notFound = "Paraformer model not found: ";
  const auto accelerated = onUnits(MLComputeUnits::cpuAndNeuralEngine);
  ParaformerModels models;
  models.preprocessor = loadCompiledOrPackage(folder, std::string(ModelNames::ParaformerZh::preprocessor),
                                              onUnits(MLComputeUnits::cpuOnly), notFound);
  models.encoder = loadCompiledOrPackage(folder, std::string(ParaformerConfig::encoderName(precision)), accelerated,
                                         notFound);
  models.cifAlphas =
      loadCompiledOrPackage(folder, std::string(ModelNames::ParaformerZh::cifAlphas), accelerated, notFound);
  models.decoder = loadCompiledOrPackage(folder, std::string(ParaformerConfig::decoderName(precision)), accelerated,
                                         notFound);
  models.vocabulary = parseVocabulary(platform::FileContents::readOrThrow(folder / "vocab.json"));
  logger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

}  // namespace quenvox
