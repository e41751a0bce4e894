/*
 * Finds, fetches and loads the SenseVoice set. A precision's required file list, its model bundles
 * plus the vocabulary file, drives both the hub download and the completeness check in
 * modelsExist. downloadAndLoad hands the hub a loader that runs load on the family folder under
 * modelsRoot, so load reads the same folder the hub filled.
 */
#include "Quenvox/ASR/SenseVoice/SenseVoiceModels.hpp"

#include <set>
#include <string>

#include "Platform/Files/FileContents.hpp"
#include "Quenvox/ASR/EncoderDecoder/ModelBundleLocator.hpp"
#include "Quenvox/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/ModelNamesRecognition.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {

namespace fs = std::filesystem;

namespace {

// Built on first use and shared by every function here.
const AppLogger& logger() {
  static const AppLogger shared("SenseVoiceModels");
  return shared;
}

fs::path modelFolder() { return SenseVoiceModels::modelsRoot() / std::string(folderName(Repo::senseVoiceSmall)); }

// The precision's raw value selects its model bundles; the vocabulary file is added to them. Being
// a set, a name listed twice counts once.
std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision) {
  auto files = ModelNames::SenseVoice::requiredModels(std::string(rawValue(precision)));
  files.emplace(ModelNames::SenseVoice::vocabularyFile);
  return files;
}

// Each entry's compute units go into the runtime configuration, so the preprocessor and the
// encoder can run on different hardware.
std::shared_ptr<platform::MLModel> loadModel(const fs::path& folder, const SenseVoiceConfig::ModelEntry& entry) {
  return loadCompiledOrPackage(folder, std::string(entry.name),
                               MLModelConfigurationUtils::defaultConfiguration(entry.computeUnits),
                               "SenseVoice model not found: ");
}

}  // namespace

fs::path SenseVoiceModels::modelsRoot() { return MLModelConfigurationUtils::packageFolderOrTemporary() / "Models"; }

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
  // Passes the same required files and raw value as download does, so both judge the folder by the
  // same list.
  return ModelHub::loadWithRecovery<SenseVoiceModels>(
      Repo::senseVoiceSmall, modelsRoot(), requiredFiles(precision), std::string(rawValue(precision)),
      DownloadConfig::defaultConfig, progressHandler, [&] { return load(modelFolder(), precision); });
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler) {
  return ModelHub::downloadFamily(Repo::senseVoiceSmall, modelsRoot(), requiredFiles(precision),
                                  std::string(rawValue(precision)), force, logger(), "SenseVoice", "", progressHandler);
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
  // Loads the preprocessor, then the encoder, then the vocabulary; a failure in any step throws
  // before the later steps run.
  SenseVoiceModels models;
  models.preprocessor = loadModel(folder, SenseVoiceConfig::preprocessor);
  models.encoder = loadModel(folder, SenseVoiceConfig::encoder(precision));
  const auto vocabularyFile = folder / std::string(ModelNames::SenseVoice::vocabularyFile);
  // The read is capped at tokenVocabularyFileMaxBytes before parsing.
  models.vocabulary =
      parseTokenVocabulary(platform::FileContents::readOrThrow(vocabularyFile, tokenVocabularyFileMaxBytes));
  logger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
  // Ready means the cache reports no required file as incomplete.
  return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

}  // namespace quenvox
