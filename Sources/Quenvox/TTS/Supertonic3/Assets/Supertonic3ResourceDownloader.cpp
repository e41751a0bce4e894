/*
 * Resolves where the Supertonic-3 files live and downloads them from the model hub when they are
 * absent. The root is the caller's directory or, when none is given, the shared TTS cache, and the
 * repository folder sits under it. ensureModels fetches the repository only when some required
 * file is missing, while downloadVoiceStyle fetches from the hub's "voice_styles" folder and
 * checks for the one voice file. Hub errors become Supertonic3Error::downloadFailed, and
 * loadVoiceStyle passes the downloaded file to Supertonic3VoiceStyle::load.
 */
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"

#include <algorithm>

#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"

namespace quenvox::Supertonic3ResourceDownloader {

namespace fs = std::filesystem;

namespace {

// A function-local static, built on first use and shared by every call.
const AppLogger& logger() {
  static const AppLogger instance("Supertonic3ResourceDownloader");
  return instance;
}

fs::path rootFor(const std::optional<fs::path>& directory) {
  // The shared cache directory is asked for only when the caller gives no directory.
  return directory ? *directory : TtsCacheDirectory::ensureModels();
}

}  // namespace

fs::path modelFolder(const std::optional<fs::path>& directory) {
  return rootFor(directory) / folderName(Repo::supertonic3);
}

fs::path ensureModels(const std::optional<fs::path>& directory, const std::optional<std::string>& veVariant,
                      const DownloadProgressHandler& progressHandler) {
  const auto root = rootFor(directory);
  const auto folder = root / folderName(Repo::supertonic3);
  const auto required = ModelNames::Supertonic3::requiredFiles(veVariant);
  // Any single missing required file sends the call to the hub. The same variant that chose the
  // required files is passed to the download.
  if (std::all_of(required.begin(), required.end(), [&](const std::string& name) { return fs::exists(folder / name); })) {
    logger().info("Supertonic-3 assets found in cache at " + folder.string());
    return folder;
  }
  logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
  try {
    ModelHub::download(Repo::supertonic3, root, veVariant, {}, DownloadConfig::defaultConfig, progressHandler);
  } catch (const std::exception& error) {
    throw Supertonic3Error::downloadFailed(error.what());
  }
  return folder;
}

fs::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                            const DownloadProgressHandler& progressHandler) {
  const std::string raw(Supertonic3Voices::rawValue(voice));
  const auto folder = modelFolder(directory);
  const std::string path = Supertonic3Voices::fileName(voice);
  const auto file = folder / path;
  if (fs::exists(file)) {
    logger().info("Supertonic-3 voice " + raw + " found in cache");
    return file;
  }
  logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
  try {
    // The predicate is true for every remote name except this voice's file name.
    ModelHub::downloadFolder(Repo::supertonic3, "voice_styles", folder, DownloadConfig::defaultConfig, progressHandler,
                             [&](const std::string& remote) { return remote != path; });
  } catch (const std::exception& error) {
    throw Supertonic3Error::downloadFailed("voice " + raw + ": " + error.what());
  }
  // The file is checked again after the download, because a download that succeeds without
  // producing it must still fail.
  if (!fs::exists(file)) throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
  return file;
}

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                     const DownloadProgressHandler& progressHandler) {
  return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler));
}

}  // namespace quenvox::Supertonic3ResourceDownloader
