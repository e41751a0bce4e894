#include "Quenvox/ASR/SenseVoice/SenseVoiceModels.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Quenvox/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ModelNamesRecognition.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  static const AppLogger shared("SenseVoiceModels");
  return shared;
}

fs::path modelFolder() { return SenseVoiceModels::modelsRoot() / std::string(folderName(Repo::senseVoiceSmall)); }

std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision) {
  auto files = ModelNames::SenseVoice::requiredModels(std::string(rawValue(precision)));
  files.emplace(ModelNames::SenseVoice::vocabularyFile);
  return files;
}

std::shared_ptr<platform::MLModel> loadModel(const fs::path& folder, const SenseVoiceConfig::ModelEntry& entry) {
  const std::string name(entry.name);
  const auto configuration = MLModelConfigurationUtils::defaultConfiguration(entry.computeUnits);
  std::error_code error;
  if (const fs::path compiled = folder / (name + ".mlmodelc"); fs::exists(compiled, error)) {
    return platform::MLModel::load(compiled, configuration);
  }
  if (const fs::path package = folder / (name + ".mlpackage"); fs::exists(package, error)) {
    // The compiled bundle is a temporary copy, read whole by the load: removed either way.
    const fs::path compiled = platform::MLModel::compileModel(package);
    const auto removeCopy = [&] {
      if (compiled == package) return;
      fs::remove_all(compiled, error);
      fs::remove(compiled.parent_path(), error);  // the compiler's folder, when now empty
    };
    try {
      auto model = platform::MLModel::load(compiled, configuration);
      removeCopy();
      return model;
    } catch (...) {
      removeCopy();
      throw;
    }
  }
  throw ASRError::processingFailed("SenseVoice model not found: " + name);
}

TokenVocabulary loadVocabulary(const fs::path& file) {
  const std::string bytes = platform::FileContents::readOrThrow(file);
  const auto document = platform::JSONReading::parseIfValid(bytes);
  auto vocabulary = document ? tokenVocabularyFromJSON(*document) : std::nullopt;
  if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
  return std::move(*vocabulary);
}

}  // namespace

fs::path SenseVoiceModels::modelsRoot() { return MLModelConfigurationUtils::packageFolderOrTemporary() / "Models"; }

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
  return ModelHub::loadWithRecovery<SenseVoiceModels>(
      Repo::senseVoiceSmall, modelsRoot(), requiredFiles(precision), std::string(rawValue(precision)),
      DownloadConfig::defaultConfig, progressHandler, [&] { return load(modelFolder(), precision); });
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler) {
  const fs::path folder = modelFolder();
  if (force) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  } else if (modelsExist(folder, precision)) {
    logger().info("SenseVoice models already present at: " + folder.string());
    return folder;
  }
  logger().info("Downloading SenseVoice models from HuggingFace...");
  ModelHub::download(Repo::senseVoiceSmall, modelsRoot(), std::string(rawValue(precision)), {},
                     DownloadConfig::defaultConfig, progressHandler);
  logger().info("Successfully downloaded SenseVoice models");
  return folder;
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
  SenseVoiceModels models;
  models.preprocessor = loadModel(folder, SenseVoiceConfig::preprocessor);
  models.encoder = loadModel(folder, SenseVoiceConfig::encoder(precision));
  models.vocabulary = loadVocabulary(folder / std::string(ModelNames::SenseVoice::vocabularyFile));
  logger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
  return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

}  // namespace quenvox
