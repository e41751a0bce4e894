// Loading a model set through the hub or from a plain folder, downloading one, and checking
// whether one is present and loadable.

#include <cctype>
#include <system_error>

#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/Parakeet/AsrModels.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsError.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsSupport.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetModelTable.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLModelConfiguration;

namespace {

// Built once at namespace scope as std::string, so the same names can key the hub's result map and
// build the paths below.
const std::string preprocessorFile(ModelNames::ASR::preprocessorFile);
const std::string ctcHeadFile(ModelNames::ASR::ctcHeadFile);

// One bundle through the hub with compute units of its own; null when the hub's result lacks it.
AsrModels::Model hubFetch(Repo repository, const std::string& name, const fs::path& directory, MLComputeUnits units,
                          const std::optional<std::string>& variant, const DownloadProgressHandler& progressHandler) {
  // Asks the hub for just this one bundle under `directory`, with the default download settings.
  // When a variant is present, it decides which files the hub picks.
  auto loaded = ModelHub::loadModels(repository, {name}, directory, units, variant, DownloadConfig::defaultConfig,
                                     progressHandler);
  // The result is keyed by bundle name. A result without this name yields null rather than an
  // exception, and each caller decides whether null is fatal.
  const auto found = loaded.find(name);
  return found == loaded.end() ? nullptr : found->second;
}

// An absent configuration falls back to the class default. A supplied one is used as is, including
// its compute units and GPU flag.
MLModelConfiguration configurationOrDefault(const std::optional<MLModelConfiguration>& configuration) {
  return configuration ? *configuration : AsrModels::defaultConfiguration();
}

// The optional CTC head of tdtCtc110m: from the cache folder when it holds one, else from its
// own repository; never a reason to fail the load.
AsrModels::Model loadCtcHead(const fs::path& parent, MLComputeUnits units, const DownloadProgressHandler& progress) {
  const auto& logger = AsrModels::logger();
  // The head is looked for in the tdtCtc110m cache folder under `parent`.
  const fs::path local = parent / cacheFolderName(AsrModelVersion::tdtCtc110m) / ctcHeadFile;
  std::error_code error;
  if (fs::exists(local, error)) {
    try {
      // Loaded with the caller's compute units and low-precision GPU accumulation off. A load
      // failure is only logged, and the hub is tried next.
      auto head = platform::MLModel::load(local, MLModelConfiguration{units, false});
      logger.info("[Beta] Loaded CTC head model from local directory");
      return head;
    } catch (...) {
      logger.warning("CTC head model found but failed to load: " + local.string());
    }
  }
  // Reached when no local head exists or it failed to load. Any hub error is swallowed, so a
  // missing head leaves ctcHead null instead of failing the whole set.
  try {
    auto head = hubFetch(ParakeetModelTable::ctcHeadRepo, ctcHeadFile, parent, units, std::nullopt, progress);
    if (head) logger.info("[Beta] Loaded CTC head model from HF repo");
    return head;
  } catch (...) {
    logger.warning("CTC head model not available: " + describeError(std::current_exception()));
    return nullptr;
  }
}

}  // namespace

// Each bundle goes through the hub into the folder above `modelsFolder`, and the vocabulary is
// then read from the version's cache folder there. The order is: preprocessor (plus encoder for
// split front ends), decoder, joint, the optional CTC head, then the vocabulary. The first missing
// required bundle throws loadingFailed.
AsrModels AsrModels::load(const fs::path& modelsFolder, const std::optional<MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<MLComputeUnits> encoderComputeUnits,
                          const DownloadProgressHandler& progressHandler) {
  logger().info("Loading ASR models from: " + modelsFolder.string());
  const auto config = configurationOrDefault(configuration);
  // For example, '/m/v3' and '/m/v3/' both give '/m', the folder the hub fetches into.
  const fs::path parent = parakeet::parentOf(modelsFolder);
  // Only v3 passes a variant, which is the encoder precision's raw value. Other versions get no
  // variant.
  const auto variant = parakeet::hubVariant(version, encoderPrecision);
  const auto files = getModelFileNames(version, encoderPrecision);
  const Repo repository = repo(version);
  // Captures the repository, parent folder, variant and progress handler by reference; only the
  // bundle name and compute units vary per call.
  const auto fetch = [&](const std::string& name, MLComputeUnits units) {
    return hubFetch(repository, name, parent, units, variant, progressHandler);
  };
  const auto logLoaded = [](const std::string& name, MLComputeUnits units) {
    logger().info("Loaded " + name + " with compute units: " + platform::name(units));
  };

  AsrModels models;
  models.version = version;
  models.configuration = config;
  // A fused-encoder version has no separate encoder bundle, so its preprocessor runs on the
  // configured units and models.encoder stays null.
  if (hasFusedEncoder(version)) {
    models.preprocessor = fetch(preprocessorFile, config.computeUnits);
    if (models.preprocessor) logLoaded(preprocessorFile, config.computeUnits);
  } else {
    // The split front end's preprocessor always runs on the CPU.
    models.preprocessor = fetch(preprocessorFile, MLComputeUnits::cpuOnly);
    if (models.preprocessor) logLoaded(preprocessorFile, MLComputeUnits::cpuOnly);
    // An explicit encoder override wins and applies to the encoder alone. For example,
    // cpuAndNeuralEngine here with a cpuOnly configuration moves only the encoder.
    const auto encoderUnits = encoderComputeUnits.value_or(config.computeUnits);
    models.encoder = fetch(files.encoder, encoderUnits);
    if (models.encoder) logLoaded(files.encoder, encoderUnits);
  }
  // Checked after both branches, so a null preprocessor fails first. The encoder is required only
  // when the set uses the split front end.
  if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
  if (models.usesSplitFrontend() && !models.encoder) {
    throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
  }

  // The decoder and joint always use the configuration's compute units, whatever the encoder
  // override.
  models.decoder = fetch(files.decoder, config.computeUnits);
  if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");
  models.joint = fetch(files.joint, config.computeUnits);
  if (!models.joint) {
    // Only v3-family versions append the delete-and-redownload hint; other versions get the bare
    // file name.
    const std::string hint =
        isV3Family(version) ? " (required for v3; delete the models directory to force a fresh download)" : "";
    throw AsrModelsError::loadingFailed("Failed to load joint model " + files.joint + hint);
  }
  logger().info("Loaded " + files.joint);

  // Only tdtCtc110m gets a CTC head, and loadCtcHead never throws, so a missing head just leaves
  // ctcHead null.
  if (version == AsrModelVersion::tdtCtc110m) models.ctcHead = loadCtcHead(parent, config.computeUnits, progressHandler);
  // Vocabulary errors propagate: parseVocabulary throws modelNotFound or loadingFailed.
  models.vocabulary = loadVocabulary(modelsFolder, version);
  logger().info("Successfully loaded all ASR models with optimized compute units");
  return models;
}

// Loads a set whose bundles and vocabulary lie directly in `folder`, with no hub and no
// cache-folder layout. Each required bundle must exist there, or modelNotFound is thrown. Each
// bundle keeps the configuration's low-precision GPU flag.
AsrModels AsrModels::loadLocal(const fs::path& folder, AsrModelVersion version,
                               const std::optional<MLModelConfiguration>& configuration,
                               ParakeetEncoderPrecision encoderPrecision,
                               std::optional<MLComputeUnits> encoderComputeUnits) {
  const auto config = configurationOrDefault(configuration);
  const auto files = getModelFileNames(version, encoderPrecision);

  AsrModels models;
  models.version = version;
  models.configuration = config;
  // The vocabulary is read and checked first, so a bad or incomplete one fails before any model is
  // loaded.
  models.vocabulary = parseVocabulary(folder / files.vocabulary);
  // Every id from 0 up to, but not including, the blank id must have a token. For example, with a
  // blank id of 1024, ids 0 through 1023 must all be present.
  for (std::int64_t id = 0; id < blankId(version); ++id) {
    if (!models.vocabulary.contains(static_cast<int>(id))) {
      throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");
    }
  }

  // Loads one bundle from `folder` with the given units and the configuration's GPU flag. When the
  // bundle is absent, it throws modelNotFound with the expected path.
  const auto component = [&](const std::string& name, MLComputeUnits units) {
    const fs::path bundle = folder / name;
    std::error_code error;
    if (!fs::exists(bundle, error)) throw AsrModelsError::modelNotFound(name, bundle);
    return platform::MLModel::load(bundle, MLModelConfiguration{units, config.allowLowPrecisionAccumulationOnGPU});
  };
  // For split front-end versions only, the encoder is loaded first, before the CTC head and the
  // other bundles.
  if (!hasFusedEncoder(version)) models.encoder = component(files.encoder, encoderComputeUnits.value_or(config.computeUnits));
  std::error_code error;
  // Here the CTC head is optional for any version and is loaded only when its bundle is present in
  // the folder.
  if (fs::exists(folder / ctcHeadFile, error)) models.ctcHead = component(ctcHeadFile, config.computeUnits);
  // The split front end's preprocessor runs on the CPU, and a fused one on the configured units.
  models.preprocessor =
      component(preprocessorFile, hasFusedEncoder(version) ? config.computeUnits : MLComputeUnits::cpuOnly);
  models.decoder = component(files.decoder, config.computeUnits);
  models.joint = component(files.joint, config.computeUnits);
  return models;
}

// Fills the hub's cache for this version under the parent of the target folder, makes sure the
// vocabulary is there, and returns the target. Without `force`, a complete set already in place
// ends the call early. With `force`, the version's cache folder is deleted first.
fs::path AsrModels::download(const std::optional<fs::path>& modelsFolder, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision, const DownloadProgressHandler& progressHandler) {
  // With no folder given, the version's default cache directory is used.
  const fs::path target = modelsFolder.value_or(defaultCacheDirectory(version));
  logger().info("Downloading ASR models to: " + target.string());
  const fs::path parent = parakeet::parentOf(target);
  const auto variant = parakeet::hubVariant(version, encoderPrecision);

  if (force) {
    // The folder the hub fills: the target itself in the default layout. A differently named
    // target is not ours to delete, since nothing would refill it.
    const fs::path filled = parakeet::cacheFolderBeside(target, version);
    // A failed delete throws a FileError naming the folder. Removing a folder that does not exist
    // is not an error for remove_all.
    std::error_code error;
    fs::remove_all(filled, error);
    if (error) throw platform::FileError("delete the folder", filled, error);
  } else if (modelsExist(target, version, encoderPrecision)) {
    logger().info("ASR models already present at: " + target.string());
    return target;
  }

  const auto files = getModelFileNames(version, encoderPrecision);
  // The preprocessor is fetched with cpuAndNeuralEngine for fused encoders and CPU-only for split
  // front ends. The other bundles use the default configuration's units.
  const auto splitUnits = hasFusedEncoder(version) ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::cpuOnly;
  const auto units = defaultConfiguration().computeUnits;
  std::vector<std::pair<std::string, MLComputeUnits>> specs{{preprocessorFile, splitUnits}};
  if (!hasFusedEncoder(version)) specs.emplace_back(files.encoder, units);
  specs.emplace_back(files.decoder, units);
  specs.emplace_back(files.joint, units);
  // Each bundle goes through the hub in the order built above. The returned models are dropped,
  // and hub errors propagate to the caller.
  for (const auto& [name, specUnits] : specs) hubFetch(repo(version), name, parent, specUnits, variant, progressHandler);

  // Fetched separately when the vocabulary is not in the version's cache folder after the bundles.
  ensureVocabularyDownloaded(version, encoderPrecision, target);
  logger().info("Successfully downloaded ASR models");
  return target;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& modelsFolder,
                                     const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const DownloadProgressHandler& progressHandler) {
  // Never forces a download. A complete set already present is loaded as is; otherwise it is
  // fetched first, then loaded from the returned folder.
  const auto folder = download(modelsFolder, false, version, encoderPrecision, progressHandler);
  return load(folder, configuration, version, encoderPrecision, encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                   const DownloadProgressHandler& progressHandler) {
  // Always loads with int8 encoder precision from the version's default cache directory.
  return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
              encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& modelsFolder,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const DownloadProgressHandler& progressHandler) {
  // Always loads the v3 set with int8 precision. A given folder replaces the default v3 cache
  // directory.
  return load(modelsFolder.value_or(defaultCacheDirectory(AsrModelVersion::v3)), configuration, AsrModelVersion::v3,
              ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler);
}

// True only when each required bundle and the vocabulary file exist in the version's cache folder
// beside `modelsFolder`. That folder is `modelsFolder` itself only when the two coincide.
bool AsrModels::modelsExist(const fs::path& modelsFolder, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) {
  // For example, for '/m/x' the checked folder is '/m' joined with the version's cache folder
  // name.
  const fs::path folder = parakeet::cacheFolderBeside(modelsFolder, version);
  std::error_code error;
  bool complete = true;
  // Stops at the first missing bundle. A filesystem error counts as absent, since exists reports
  // false in that case.
  for (const auto& name : getRequiredModels(version, encoderPrecision)) {
    if (!fs::exists(folder / name, error)) {
      complete = false;
      break;
    }
  }
  const bool hasVocabulary = fs::exists(folder / vocabularyFileName(version), error);
  return complete && hasVocabulary;
}

// Guesses the version from the path text, falling back to v3, and checks with int8 precision.
bool AsrModels::modelsExist(const fs::path& modelsFolder) {
  std::string path = modelsFolder.string();
  // Lower-cased byte by byte, through unsigned char so tolower stays defined for every byte, so
  // that letter case in the path does not block a match.
  for (auto& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Tested in this order: the first name the path contains decides.
  const AsrModelVersion guesses[] = {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3,
                                     AsrModelVersion::redux, AsrModelVersion::ultra, AsrModelVersion::tdtJa};
  // v3 is the fallback when no version's cache folder name appears anywhere in the path.
  AsrModelVersion version = AsrModelVersion::v3;
  for (const auto guess : guesses) {
    if (path.find(cacheFolderName(guess)) != std::string::npos) {
      version = guess;
      break;
    }
  }
  return modelsExist(modelsFolder, version, ParakeetEncoderPrecision::int8);
}

// Checks the version's default cache directory in two steps: first that the files exist, then that
// each required bundle opens on the CPU. Any failure is logged and yields false rather than an
// exception.
bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
  fs::path folder;
  try {
    // Resolving the default directory can throw; that also becomes false.
    folder = defaultCacheDirectory(version);
  } catch (...) {
    logger().error("Model validation failed: " + describeError(std::current_exception()));
    return false;
  }
  if (!modelsExist(folder, version, encoderPrecision)) {
    logger().info("Model validation failed: model files not found");
    return false;
  }
  const auto files = getModelFileNames(version, encoderPrecision);
  // The labels only name the failing bundle in the log. The order is preprocessor, encoder for
  // split front ends, decoder, joint.
  std::vector<std::pair<std::string, std::string>> bundles{{"Preprocessor", preprocessorFile}};
  if (!hasFusedEncoder(version)) bundles.emplace_back("Encoder", files.encoder);
  bundles.emplace_back("Decoder", files.decoder);
  bundles.emplace_back("Joint", files.joint);
  for (const auto& [label, name] : bundles) {
    try {
      // The loaded model is discarded. CPU-only with GPU accumulation off keeps the check the same
      // whatever the caller's configuration.
      platform::MLModel::load(folder / name, MLModelConfiguration{MLComputeUnits::cpuOnly, false});
    } catch (...) {
      logger().error("Model validation failed: " + label + " - " + describeError(std::current_exception()));
      return false;
    }
  }
  return true;
}

}  // namespace quenvox
