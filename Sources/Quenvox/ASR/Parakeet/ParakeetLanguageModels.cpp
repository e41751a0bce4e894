/*
 * Loads, checks for and downloads a Parakeet-style model set described at run time, with the model
 * hub doing both fetching and loading. load asks the hub for the preprocessor, one encoder, the
 * decoder and any joint, picks each result out by file name, then reads the vocabulary from the
 * given folder. download returns early when modelsExist finds every file. With force, it first
 * deletes the repository folder and then has the hub fetch the named files. encoderChoice serves
 * both paths, so a download and a later load with the same useInt8Encoder flag ask for the same
 * file.
 */
#include "Quenvox/ASR/Parakeet/ParakeetLanguageModels.hpp"

#include <climits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsError.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsSupport.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/Shared/DecimalText.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox::ParakeetLanguageModelLoader {

namespace fs = std::filesystem;
using Description = ParakeetLanguageModelDescription;

namespace {

AppLogger loggerOf(const Description& set) { return AppLogger(set.loggerCategory); }

struct EncoderChoice {
  std::string fileName;
  std::string label;
};

// With an int8 variant, encoderFileName is the int8 file and the fp32 name is the other one.
// Example: hasInt8Encoder true, useInt8Encoder false and no fp32 name gives encoderFileName
// labelled fp32.
EncoderChoice encoderChoice(const Description& set, bool useInt8Encoder) {
  if (!set.hasInt8Encoder) return {set.encoderFileName, "default"};
  if (useInt8Encoder) return {set.encoderFileName, "int8"};
  return {set.fp32EncoderFileName.value_or(set.encoderFileName), "fp32"};
}

// The error_code overload turns a failed check, such as an unreadable directory, into absent
// instead of an exception.
bool isPresent(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// A name the hub did not return yields null, which load turns into loadingFailed.
std::shared_ptr<platform::MLModel> found(const ModelHub::LoadedModels& models, const std::string& name) {
  const auto model = models.find(name);
  return model == models.end() ? nullptr : model->second;
}

}  // namespace

platform::MLModelConfiguration defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(platform::MLComputeUnits::cpuAndNeuralEngine);
}

fs::path defaultCacheDirectory(const Description& set) {
  return MLModelConfigurationUtils::defaultModelsDirectory(set.repo);
}

ParakeetLanguageModelSet load(const Description& set, const fs::path& folder, bool useInt8Encoder,
                              const std::optional<platform::MLModelConfiguration>& configuration,
                              const DownloadProgressHandler& progressHandler) {
  const AppLogger logger = loggerOf(set);
  logger.info("Loading " + set.displayName + " models from: " + folder.string());
  // A caller's configuration wins. Only its compute units reach the hub; the whole configuration
  // is stored in the result.
  const auto config = configuration.value_or(defaultConfiguration());
  const auto encoder = encoderChoice(set, useInt8Encoder);
  std::vector<std::string> names{set.preprocessorFileName, encoder.fileName, set.decoderFileName};
  if (set.jointFileName) names.push_back(*set.jointFileName);

  const auto models = ModelHub::loadModels(set.repo, names, parakeet::parentOf(folder), config.computeUnits,
                                           std::nullopt, DownloadConfig::defaultConfig, progressHandler);
  ParakeetLanguageModelSet loaded{found(models, set.preprocessorFileName), found(models, encoder.fileName),
                                  found(models, set.decoderFileName), nullptr, config, {}, set.blankId};
  if (!loaded.preprocessor || !loaded.encoder || !loaded.decoder) {
    throw AsrModelsError::loadingFailed("Failed to load " + set.displayName +
                                       " models (preprocessor, encoder, or decoder missing)");
  }
  // A set without a joint name keeps a null joint; a set with one fails if the hub left it out.
  if (set.jointFileName) {
    loaded.joint = found(models, *set.jointFileName);
    if (!loaded.joint) throw AsrModelsError::loadingFailed("Failed to load " + set.displayName + " joint model");
  }
  logger.info("Loaded preprocessor, encoder (" + encoder.label + "), decoder" + (loaded.joint ? ", and joint" : ""));
  loaded.vocabulary = loadVocabulary(set, folder);
  logger.info("Successfully loaded " + set.displayName + " models with " + std::to_string(loaded.vocabulary.size()) +
              " tokens");
  return loaded;
}

TokenVocabulary loadVocabulary(const Description& set, const fs::path& folder) {
  const fs::path file = folder / set.vocabularyFileName;
  if (!isPresent(file)) throw AsrModelsError::modelNotFound("vocab.json", file);
  // Text that is not valid JSON becomes null, which fails both format tests below and ends in
  // loadingFailed.
  const auto document = platform::JSONReading::parseIfValid(
                            platform::FileContents::readOrThrow(file, tokenVocabularyFileMaxBytes))
                            .value_or(nlohmann::json());
  TokenVocabulary vocabulary;
  // For an object this tests the values, not the keys; an empty array or object passes and gives
  // an empty vocabulary without error.
  const auto allStrings = [](const nlohmann::json& values) {
    for (const auto& value : values) {
      if (!value.is_string()) return false;
    }
    return true;
  };
  if (document.is_array() && allStrings(document)) {
    // Position is the id: ["a", "b"] maps 0 to a and 1 to b.
    for (std::size_t id = 0; id < document.size(); ++id) vocabulary[static_cast<int>(id)] = document[id].get<std::string>();
  } else if (document.is_object() && allStrings(document)) {
    for (const auto& [key, piece] : document.items()) {
      // Keys that are not decimal or fall outside int are skipped without a warning, so the logged
      // count can be below the number of keys.
      const auto id = parseDecimalInteger(key);
      if (id && *id >= INT32_MIN && *id <= INT32_MAX) vocabulary[static_cast<int>(*id)] = piece.get<std::string>();
    }
  } else {
    throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
  }
  loggerOf(set).info("Loaded " + set.displayName + " vocabulary with " + std::to_string(vocabulary.size()) +
                     " tokens from " + file.string());
  return vocabulary;
}

bool modelsExist(const Description& set, const fs::path& folder) {
  std::vector<std::string> required{set.preprocessorFileName, set.decoderFileName};
  // Either precision may stand in only when both are named; a set with int8 but no fp32 name still
  // needs encoderFileName.
  if (set.hasInt8Encoder && set.fp32EncoderFileName) {
    // Either precision of the encoder will do.
    if (!isPresent(folder / set.encoderFileName) && !isPresent(folder / *set.fp32EncoderFileName)) return false;
  } else {
    required.push_back(set.encoderFileName);
  }
  if (set.jointFileName) required.push_back(*set.jointFileName);
  for (const auto& name : required) {
    if (!isPresent(folder / name)) return false;
  }
  return isPresent(folder / set.vocabularyFileName);
}

fs::path download(const Description& set, const std::optional<fs::path>& folder, bool useInt8Encoder,
                  bool downloadBothEncoders, bool force, const DownloadProgressHandler& progressHandler) {
  const AppLogger logger = loggerOf(set);
  const fs::path target = folder.value_or(defaultCacheDirectory(set));
  logger.info("Preparing " + set.displayName + " models at: " + target.string());
  if (force) {
    // The hub refills the repository's folder beside the target (the target itself in the
    // default layout); a caller's folder of another name would be deleted and never refilled.
    const fs::path filled = parakeet::parentOf(target) / std::string(folderName(set.repo));
    std::error_code error;
    // symlink_status makes a link at that path count, and remove_all then removes the link itself
    // rather than its target; a failed status check removes nothing.
    if (fs::exists(fs::symlink_status(filled, error))) {
      fs::remove_all(filled, error);
      if (error) throw platform::FileError("remove the model folder", filled, error);
    }
  } else if (modelsExist(set, target)) {
    logger.info(set.displayName + " models already present at: " + target.string());
    return target;
  }

  std::vector<std::string> names{set.preprocessorFileName, set.decoderFileName};
  const auto encoder = encoderChoice(set, useInt8Encoder);
  names.push_back(encoder.fileName);
  // Example: useInt8Encoder false with downloadBothEncoders adds encoderFileName after the fp32
  // file, so both precisions end up on disk.
  if (set.hasInt8Encoder && downloadBothEncoders && set.fp32EncoderFileName) {
    names.push_back(useInt8Encoder ? *set.fp32EncoderFileName : set.encoderFileName);
  }
  if (set.jointFileName) names.push_back(*set.jointFileName);
  // Called for its effect of fetching and loading; the models it returns are dropped, and the
  // compute units are fixed whatever configuration a later load uses.
  ModelHub::loadModels(set.repo, names, parakeet::parentOf(target), platform::MLComputeUnits::cpuAndNeuralEngine,
                       std::nullopt, DownloadConfig::defaultConfig, progressHandler);
  logger.info("Successfully downloaded " + set.displayName + " models");
  return target;
}

}  // namespace quenvox::ParakeetLanguageModelLoader
