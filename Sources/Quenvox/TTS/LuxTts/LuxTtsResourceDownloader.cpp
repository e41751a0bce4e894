/*
 * Resolves where the LuxTTS files live and makes sure the given variant's set is complete there.
 * It downloads from the model hub only when the cache's check reports incomplete files.
 */
#include "Quenvox/TTS/LuxTts/LuxTtsResourceDownloader.hpp"

#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"

namespace quenvox::LuxTtsResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("LuxTtsResourceDownloader");
  return instance;
}

}  // namespace

fs::path ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                      const DownloadProgressHandler& progressHandler) {
  // Without a caller directory, the shared synthesis cache is created or reused.
  const fs::path root = directory ? *directory : TtsCacheDirectory::ensureModels();
  const fs::path folder = root / std::string(folderName(Repo::luxtts));
  // A bundle counts by the cache's readiness rule, so one broken off mid-download is fetched
  // again rather than failing every load.
  if (ModelCache::incompleteFiles(folder, ModelNames::LuxTts::requiredFiles(variant)).empty()) {
    logger().info("LuxTTS assets found in cache at " + folder.string());
    return folder;
  }
  logger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace…");
  try {
    // Downloads into root with the variant; the folder is returned afterwards without a second
    // completeness check.
    ModelHub::download(Repo::luxtts, root, variant, {}, DownloadConfig::defaultConfig, progressHandler);
  } catch (const std::exception& error) {
    // Any hub exception becomes downloadFailed carrying its message.
    throw LuxTtsError::downloadFailed(error.what());
  }
  return folder;
}

}  // namespace quenvox::LuxTtsResourceDownloader
