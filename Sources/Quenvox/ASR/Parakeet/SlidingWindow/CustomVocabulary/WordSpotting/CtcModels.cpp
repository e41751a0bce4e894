/*
 * Places the files of a CTC variant in the model cache, checks for them and loads them into a
 * CtcModels value. The hub always works on the parent of the given folder, while the vocabulary is
 * read from the folder itself, so the two agree only when the folder carries the repository's
 * folder name. loadDirect skips the hub and loads each bundle of CtcModelTable::roles straight
 * from the folder. Both load paths end with loadVocabulary, which refuses an empty table.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsError.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/DecimalText.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;

const AppLogger& logger() {
  static const AppLogger instance("CtcModels");
  return instance;
}

// The folder itself, also when written with a trailing separator.
fs::path folderPath(const fs::path& folder) { return folder.has_filename() ? folder : folder.parent_path(); }

// The cache root the hub works on: the folder's parent.
fs::path cacheRoot(const fs::path& folder) { return folderPath(folder).parent_path(); }

// Bundle names in CtcModelTable::roles order, mel front end first; load asks the hub for both in
// one call, download for one at a time.
std::vector<std::string> bundleNames() {
  std::vector<std::string> names;
  for (const auto& role : CtcModelTable::roles) names.emplace_back(role.bundle);
  return names;
}

}  // namespace

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
  return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
}

platform::MLModelConfiguration CtcModels::defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(platform::MLComputeUnits::cpuAndNeuralEngine);
}

// fs::exists with an error code returns false when the check itself fails, so such a folder reads
// as missing; both models are checked before the vocabulary file.
bool CtcModels::modelsExist(const fs::path& folder) {
  std::error_code error;
  for (const auto& name : ModelNames::CTC::requiredModels()) {
    if (!fs::exists(folder / name, error)) return false;
  }
  return fs::exists(folder / std::string(CtcModelTable::vocabularyFile), error);
}

// The returned path is the target as given, not the folder the hub fills, even when the two
// differ.
fs::path CtcModels::download(const std::optional<fs::path>& target, CtcModelVariant variant, bool force) {
  const fs::path folder = target ? *target : defaultCacheDirectory(variant);
  const std::string name(displayName(variant));
  logger().info("Preparing CTC models (" + name + ") at: " + folder.string());
  const fs::path root = cacheRoot(folder);
  if (force) {
    // The hub refills "<root>/<repository folder>"; that is the folder to clear. A caller's
    // folder of another name is left as it is rather than deleted and never refilled.
    const fs::path filled = root / std::string(folderName(repo(variant)));
    std::error_code error;
    // symlink_status also sees a dangling link, so a broken link in the repository's place is
    // removed as well; remove_all deletes the link itself, not what it points at.
    if (fs::exists(fs::symlink_status(filled, error))) {
      fs::remove_all(filled, error);
      if (error) throw platform::FileError("remove", filled, error);
    }
  } else if (modelsExist(folder)) {
    logger().info("CTC models already present at: " + folder.string());
    return folder;
  }
  // One hub call per bundle, mel first; a throwing call leaves the later bundle unfetched and the
  // error goes to the caller.
  for (const auto& bundle : bundleNames()) {
    ModelHub::loadModels(repo(variant), {bundle}, root, platform::MLComputeUnits::cpuAndNeuralEngine, std::nullopt,
                         DownloadConfig::defaultConfig, nullptr);
  }
  logger().info("Successfully downloaded CTC models (" + name + ")");
  return folder;
}

CtcModels CtcModels::load(const fs::path& folder, CtcModelVariant variant) {
  const std::string name(displayName(variant));
  logger().info("Loading CTC models (" + name + ") from: " + folder.string());
  const auto configuration = defaultConfiguration();
  // The hub resolves both bundles under the folder's parent and returns a map keyed by bundle
  // name; its compute units come from the default configuration, which is also stored in the
  // result.
  auto loaded = ModelHub::loadModels(repo(variant), bundleNames(), cacheRoot(folder), configuration.computeUnits,
                                     std::nullopt, DownloadConfig::defaultConfig, nullptr);
  const auto mel = loaded.find(std::string(ModelNames::CTC::melSpectrogramPath));
  const auto encoder = loaded.find(std::string(ModelNames::CTC::audioEncoderPath));
  // A missing key or a null model makes the pair unusable, so no half-filled value is returned.
  if (mel == loaded.end() || encoder == loaded.end() || !mel->second || !encoder->second) {
    throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
  }
  // Read only after both models loaded, and from the folder itself rather than from the hub's.
  auto vocabulary = loadVocabulary(folder);
  logger().info("Successfully loaded CTC models (" + name + ") and vocabulary");
  return CtcModels{mel->second, encoder->second, configuration, std::move(vocabulary), variant};
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& target, CtcModelVariant variant) {
  return load(download(target, variant, false), variant);
}

CtcModels CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant) {
  logger().info("Loading CTC models directly from: " + folder.string());
  const auto configuration = defaultConfiguration();
  // Starts with empty models and vocabulary; each role of the table fills its own member in the
  // loop.
  CtcModels models{nullptr, nullptr, configuration, {}, variant};
  for (const auto& role : CtcModelTable::roles) {
    const fs::path bundle = folder / std::string(role.bundle);
    std::error_code error;
    // Checked before loading so a missing bundle is reported by its name rather than as a load
    // failure.
    if (!fs::exists(bundle, error)) throw AsrModelsError::modelNotFound(std::string(role.bareName), bundle);
    std::shared_ptr<platform::MLModel> model;
    try {
      model = platform::MLModel::load(bundle, configuration);
      logger().info("Loaded " + std::string(role.bareName) + " directly from: " + bundle.string());
    } catch (...) {
      logger().info("Direct load failed, attempting compilation...");
      model = platform::MLModel::load(platform::MLModel::compileModel(bundle), configuration);
    }
    (role.role == CtcModelRole::melSpectrogram ? models.melSpectrogram : models.encoder) = std::move(model);
  }
  logger().info("CTC models loaded with computeUnits: " + platform::name(configuration.computeUnits));
  models.vocabulary = loadVocabulary(folder);
  logger().info("Successfully loaded CTC models directly (" + std::to_string(models.vocabulary.size()) +
                " vocab tokens)");
  return models;
}

std::map<std::int64_t, std::string> CtcModels::loadVocabulary(const fs::path& folder) {
  const fs::path file = folder / std::string(CtcModelTable::vocabularyFile);
  if (!platform::FileSystem::existsFollowingLinks(file)) {
    throw AsrModelsError::modelNotFound(std::string(CtcModelTable::vocabularyFile), file);
  }
  const auto root =
      platform::JSONReading::parse(platform::FileContents::readOrThrow(file, tokenVocabularyFileMaxBytes));
  std::map<std::int64_t, std::string> vocabulary;
  // The table is read only when the root is an object whose every value is a string; one
  // non-string value leaves it empty, so the call throws below.
  bool allPieces = root.is_object();
  for (auto entry = root.begin(); allPieces && entry != root.end(); ++entry) allPieces = entry->is_string();
  if (allPieces) {
    for (const auto& [key, piece] : root.items()) {
      // Keys that are not decimal integers are skipped: {"0": "<unk>", "x": "a"} gives the single
      // entry 0 -> "<unk>".
      if (const auto id = parseDecimalInteger(key)) vocabulary[*id] = piece.get<std::string>();
    }
  }
  // The table's size is the CTC blank's column; without entries the blank would become token
  // 0 and every frame of that token would be scored as silence.
  if (vocabulary.empty()) {
    throw AsrModelsError::loadingFailed("CTC vocabulary " + file.string() +
                                        " holds no token entries (expected an object of id to piece)");
  }
  logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
  return vocabulary;
}

}  // namespace quenvox
