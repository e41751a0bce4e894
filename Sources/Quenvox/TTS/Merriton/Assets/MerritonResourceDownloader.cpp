/*
 * Locates or fetches a variant's model folder. The root is the caller's directory or the shared
 * synthesis cache, and the folder under it is named by the variant's repository entry. The folder
 * counts as present when the cache finds none of the required model files incomplete.
 */
#include "Quenvox/TTS/Merriton/Assets/MerritonResourceDownloader.hpp"

#include <set>
#include <string>

#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/Merriton/Assets/MerritonVariant.hpp"
#include "Quenvox/TTS/Merriton/MerritonError.hpp"
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"

namespace quenvox::MerritonResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("MerritonResourceDownloader");
  return instance;
}

}  // namespace

fs::path ensureModels(MerritonVariant variant, const std::optional<fs::path>& directory,
                      const DownloadProgressHandler& progressHandler) {
  fs::path root;
  if (directory) {
    root = *directory;
  } else {
    root = TtsCacheDirectory::ensureModels();
  }
  const Repo entry = repo(variant);
  const fs::path folder = root / std::string(folderName(entry));
  const auto& names = ModelNames::Merriton::requiredModels();
  const std::string name(rawValue(variant));
  // Only an empty set of incomplete files skips the network. Any incomplete file downloads the
  // whole entry into root, and the same folder path is returned without checking it again.
  if (ModelCache::incompleteFiles(folder, std::set<std::string>(names.begin(), names.end())).empty()) {
    logger().info("Merriton " + name + " models found in cache at " + folder.string());
    return folder;
  }
  logger().info("Downloading Merriton " + name + " CoreML models from HuggingFace…");
  try {
    ModelHub::download(entry, root, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler);
  } catch (const std::exception& error) {
    throw MerritonError::downloadFailed(error.what());
  }
  return folder;
}

}  // namespace quenvox::MerritonResourceDownloader
