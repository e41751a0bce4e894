/*
 * Finds a Chatterbox family's files in the cache or fetches them, loads the compiled bundles, and
 * repairs side files that fail to read. loadBundles checks bundles and side files together for
 * completeness. When anything is incomplete it downloads the repository through the hub and
 * fetches missing side files by direct GET, then loads each bundle on CPU and GPU. If a set judged
 * cached fails to load, the failing bundle is deleted, everything is downloaded again and all
 * bundles load once more. loadAux runs a caller's reader and, on failure, deletes every side file,
 * fetches them again and reads once more.
 */
#include "Quenvox/TTS/Chatterbox/ChatterboxAssetLoader.hpp"

#include <set>

#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/AssetDownloader.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/Shared/Download/RetryPolicy.hpp"
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"

namespace quenvox {

namespace fs = std::filesystem;

namespace {

// Rethrows the captured error to read its message; anything not derived from std::exception
// reports as "unknown error".
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "unknown error";
  }
}

// Fetches every side file still missing with one plain GET at "main".
void ensureAuxAssets(const ChatterboxAssetLoader::Family& family, const fs::path& repoDir, const AppLogger& logger) {
  for (const auto name : family.auxFiles) {
    const fs::path destination = repoDir / name;
    std::error_code ignored;
    // An existing file is kept as it is, whatever its content, so loadAux deletes the side files
    // before calling this to force a fresh fetch.
    if (fs::exists(destination, ignored)) continue;
    fs::create_directories(destination.parent_path());
    // The relative name goes after /resolve/main/ on the mapped repository path; its own parent
    // folders were created just above.
    const std::string address = ModelRegistry::checkedAddress(
        ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(remotePath(family.repo)) + "/resolve/main/" +
        std::string(name));
    const std::string label = std::string(family.label) + " " + std::string(name);
    logger.debug("Fetching " + label + " from " + address);
    AssetDownloader::ensure({.description = label,
                             .remoteURL = address,
                             .destinationURL = destination,
                             .skipIfExists = true,
                             .transferMode = AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter)},
                            *ModelHub::session(), logger);
  }
}

}  // namespace

fs::path ChatterboxAssetLoader::defaultCacheRoot() { return TtsCacheDirectory::ensureModels(); }

fs::path ChatterboxAssetLoader::repoDir(const Family& family, const fs::path& root) {
  return root / std::string(folderName(family.repo));
}

std::vector<std::shared_ptr<platform::MLModel>> ChatterboxAssetLoader::loadBundles(
    const Family& family, const fs::path& root, const DownloadProgressHandler& progressHandler,
    const platform::CancellationToken& token, const AppLogger& logger) {
  const fs::path folder = repoDir(family, root);
  std::set<std::string> required;
  // Side files join the completeness check, so one missing side file also triggers the full hub
  // download.
  for (const auto name : family.bundles) required.emplace(name);
  for (const auto name : family.auxFiles) required.emplace(name);
  // A bundle counts as present only when complete, so an interrupted download is fetched on.
  const auto download = [&] {
    // The hub download and the side-file fetch always run together, both on the first fetch and on
    // the repair path.
    ModelHub::download(family.repo, root, family.variant, {}, DownloadConfig::defaultConfig, progressHandler,
                       std::nullopt, token);
    ensureAuxAssets(family, folder, logger);
  };
  const bool cached = ModelCache::incompleteFiles(folder, required).empty();
  if (cached) {
    logger.info(std::string(family.cacheName) + " assets found in cache at " + folder.string());
  } else {
    logger.info("Downloading " + std::string(family.downloadName) + " CoreML assets from HuggingFace\u2026");
    download();
  }

  const platform::MLModelConfiguration configuration{.computeUnits = platform::MLComputeUnits::cpuAndGPU,
                                                     .allowLowPrecisionAccumulationOnGPU = false};
  std::vector<std::shared_ptr<platform::MLModel>> bundles;
  // Holds the name of the bundle being loaded when an exception escapes, which picks the folder to
  // delete before re-fetching.
  std::string_view failing;
  const auto loadAll = [&] {
    bundles.clear();
    for (const auto name : family.bundles) {
      failing = name;
      bundles.push_back(platform::MLModel::load(folder / name, configuration));
    }
  };
  try {
    loadAll();
  } catch (...) {
    const auto error = std::current_exception();
    // Only a set judged cached is repaired: a set just downloaded that fails is rethrown rather
    // than fetched a second time, and offline mode or a cancellation also rethrows.
    if (!cached || ModelHub::offlineMode() || RetryPolicy::isCancellation(error)) throw;
    logger.warning("Bundle " + std::string(failing) + " failed to load (" + describe(error) + "); re-fetching");
    std::error_code ignored;
    fs::remove_all(folder / failing, ignored);
    download();
    // The second pass restarts from the first bundle and rebuilds the whole vector; a failure here
    // propagates to the caller.
    loadAll();
  }
  return bundles;
}

void ChatterboxAssetLoader::loadAux(const Family& family, const fs::path& repoDir, const AppLogger& logger,
                                    const std::function<void()>& read) {
  try {
    read();
  } catch (...) {
    const auto error = std::current_exception();
    if (ModelHub::offlineMode()) {
      logger.warning("Offline mode: aux assets failed to load and re-fetch blocked. " + describe(error));
      throw;
    }
    if (RetryPolicy::isCancellation(error)) throw;
    logger.warning("Aux assets failed to load (" + describe(error) + "); re-fetching");
    for (const auto name : family.auxFiles) {
      std::error_code ignored;
      fs::remove(repoDir / name, ignored);
    }
    ensureAuxAssets(family, repoDir, logger);
    read();
  }
}

}  // namespace quenvox
