/*
 * Finds the models folder and each variant's repository folder, builds download URLs, and makes
 * sure models and voice packs are on disk. ensureRepository holds the folder lock, repairs legacy
 * bundles, and downloads only when a required file is incomplete. ensureVoicePack tries a cached
 * file of the exact pack size first. It then tries the fetched binary and, for variants without a
 * voices subfolder, a JSON pack converted to binary. If all fail, it throws voiceNotFound. The
 * logger here also serves the front-end asset functions.
 */
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovResourceDownloader.hpp"

#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Http/HttpRequest.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovModelCacheMigrationCoordinator.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovVoicePack.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox::ZoruviVovResourceDownloader {

namespace {

// The body of a 2xx answer, or nothing for any failure (the caller falls back or reports the
// voice as unavailable, so the reason is not kept).
std::optional<std::string> fetchBody(Repo repository, const std::string& remotePath, const std::string& description) {
  // The try covers everything, URL building included, so any std::exception becomes nullopt as
  // well.
  try {
    const auto url = remoteFileURL(repository, remotePath);
    logger().debug("Fetching " + description + " from " + url);
    platform::HttpRequest request;
    request.url = url;
    HFClient::authorize(request);
    auto [body, response] = HFClient::boundedData(*HFClient::session(), request, {}, description);
    if (response.statusCode < 200 || response.statusCode > 299) return std::nullopt;
    return std::move(body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool holdsWholeVoicePack(const std::filesystem::path& file) {
  // On failure, is_regular_file returns false and file_size returns -1 cast to uintmax_t, and the
  // final error test catches the rest; only the exact pack size counts as whole.
  std::error_code error;
  return std::filesystem::is_regular_file(file, error) &&
         std::filesystem::file_size(file, error) == ZoruviVovVoicePack::binaryByteCount && !error;
}

}  // namespace

std::filesystem::path modelsDirectory(const std::optional<std::filesystem::path>& directory) {
  // A given directory is used as it is, with no models subfolder appended.
  if (directory) return *directory;
  return TtsCacheDirectory::ensure() / modelsSubdirectory;
}

const AppLogger& logger() {
  static const AppLogger instance("ZoruviVovResourceDownloader");
  return instance;
}

std::filesystem::path repositoryDirectory(ZoruviVovVariant variant,
                                          const std::optional<std::filesystem::path>& directory) {
  return modelsDirectory(directory) / std::string(folderName(repo(variant)));
}

std::set<std::string> requiredNames(ZoruviVovVariant variant) { return ModelNames::getRequiredModelNames(repo(variant)); }

std::string remoteFileURL(Repo repository, std::string_view remotePath) {
  // Yields base + "/" + mapped repository path + "/resolve/main/" + remotePath, so a remotePath of
  // "voices/v.bin" ends in "/resolve/main/voices/v.bin".
  return ModelRegistry::checkedAddress(ModelRegistry::baseURL() + "/" +
                                       ModelRegistry::mapRepoPath(quenvox::remotePath(repository)) + "/resolve/main/" +
                                       std::string(remotePath));
}

std::string cleanedVoiceName(std::string_view voice) {
  std::string cleaned;
  // Keeps only underscores, letters and numbers, one scalar at a time, so "../af_x!" becomes
  // "af_x" and no slash or dot reaches the file path.
  for (std::size_t offset = 0; offset < voice.size();) {
    const char32_t scalar = platform::UnicodeText::decode(voice, offset);
    if (scalar == U'_' || platform::UnicodeText::isLetterOrNumber(scalar)) {
      platform::UnicodeText::appendScalar(cleaned, scalar);
    }
  }
  return cleaned;
}

EnsuredRepository ensureRepository(ZoruviVovVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const DownloadProgressHandler& progressHandler) {
  const auto models = modelsDirectory(directory);
  const auto repoDirectory = models / std::string(folderName(repo(variant)));
  const auto required = requiredNames(variant);
  // The lock spans the repair, the completeness test and the download, so no other thread of this
  // process works on the folder meanwhile.
  const auto guard = ZoruviVovModelCacheMigrationCoordinator::lockFolder(repoDirectory);
  ZoruviVovModelCacheMigrationCoordinator::shared().repairIfNeeded(repo(variant), models, repoDirectory,
                                                                   progressHandler);
  if (ModelCache::incompleteFiles(repoDirectory, required).empty()) {
    logger().info("ZoruviVov models (" + std::string(rawValue(variant)) + ") found in cache at " +
                  repoDirectory.string());
    // The flag records whether this call downloaded: false when served from the cache, true after
    // a download.
    return {repoDirectory, false};
  }
  logger().info("Downloading ZoruviVov models (" + std::string(rawValue(variant)) + ") from HuggingFace...");
  ModelHub::download(repo(variant), models, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler);
  return {repoDirectory, true};
}

std::filesystem::path ensureModels(ZoruviVovVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const DownloadProgressHandler& progressHandler) {
  return ensureRepository(variant, directory, progressHandler).directory;
}

std::filesystem::path ensureVoicePack(std::string_view voice, const std::filesystem::path& repoDirectory,
                                      ZoruviVovVariant variant) {
  const std::string name = cleanedVoiceName(voice);
  // A name built only of dropped characters, such as "..", cleans to empty and is refused.
  if (name.empty()) throw ZoruviVovError::downloadFailed("Invalid voice name: " + std::string(voice));
  // For example, "af_x" gives "voices/af_x.bin" when the variant uses the voices subfolder, and
  // "af_x.bin" otherwise.
  const std::string relativePath = (useVoicesSubdir(variant) ? "voices/" : "") + name + ".bin";
  const auto localFile = repoDirectory / relativePath;
  // A file of another length (a broken-off write by another program, an error page) is
  // fetched again rather than returned for ever.
  if (holdsWholeVoicePack(localFile)) return localFile;
  if (HFClient::offlineMode()) {
    if (platform::FileSystem::exists(localFile)) return localFile;  // the loader names the damage
    throw DownloadError::networkDisabled("voice pack '" + name + "'");
  }
  platform::FileSystem::createDirectories(localFile.parent_path());
  logger().info("Downloading voice pack '" + name + "' (" + std::string(rawValue(variant)) + ") from HuggingFace...");

  const Repo repository = repo(variant);
  const auto subPath = quenvox::subPath(repository);
  // The repository's sub-path, when there is one, prefixes the remote path but not the local one.
  const std::string remoteBinary = subPath ? std::string(*subPath) + "/" + relativePath : relativePath;
  if (const auto body = fetchBody(repository, remoteBinary, name + " voice pack");
      body && body->size() == ZoruviVovVoicePack::binaryByteCount) {
    platform::AtomicFile::write(localFile, *body);
    logger().info("Downloaded voice pack '" + name + "' (" + std::to_string(body->size() / 1024) + " KB)");
    return localFile;
  }

  if (!useVoicesSubdir(variant)) {
    // The JSON path carries no sub-path prefix.
    if (const auto json = fetchBody(repository, "voices/" + name + ".json", name + " voice pack (json)")) {
      std::optional<ZoruviVovVoicePack> pack;
      try {
        pack.emplace(ZoruviVovVoicePack::loadFromJSON(*json));
      } catch (const ZoruviVovError&) {
        // Not a voice pack: reported below as an unavailable voice.
      }
      if (pack) {
        platform::AtomicFile::write(localFile, pack->binaryData());
        logger().info("Converted voice pack '" + name + "' from voices/" + name + ".json (" +
                      std::to_string(json->size() / 1024) + " KB \u2192 510 KB)");
        return localFile;
      }
    }
  }
  const auto known = knownVoices(variant);
  // The error carries the caller's original voice string, not the cleaned name, together with the
  // variant's known voices.
  throw ZoruviVovError::voiceNotFound(std::string(voice), variant, std::vector<std::string>(known.begin(), known.end()));
}

}  // namespace quenvox::ZoruviVovResourceDownloader
