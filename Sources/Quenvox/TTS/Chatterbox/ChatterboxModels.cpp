#include "Quenvox/TTS/Chatterbox/ChatterboxModels.hpp"

#include <array>
#include <set>
#include <string>
#include <vector>

#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/AssetDownloader.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/Shared/Download/RetryPolicy.hpp"
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"

namespace quenvox {

namespace fs = std::filesystem;
namespace names = ModelNames::Chatterbox;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("ChatterboxModels");
  return instance;
}

constexpr std::array<std::string_view, 4> bundleNames{names::prefillFile, names::decodeFile, names::flowFile,
                                                      names::vocoderFile};

fs::path defaultCacheRoot() {
  const fs::path root = TtsCacheDirectory::ensure() / "Models";
  fs::create_directories(root);
  return root;
}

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
void ensureAuxAssets(const fs::path& repoDir) {
  for (const auto name : names::auxFiles) {
    const fs::path destination = repoDir / name;
    std::error_code ignored;
    if (fs::exists(destination, ignored)) continue;
    fs::create_directories(destination.parent_path());
    const std::string address = ModelRegistry::checkedAddress(
        ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(remotePath(Repo::chatterbox)) + "/resolve/main/" +
        std::string(name));
    logger().debug("Fetching chatterbox " + std::string(name) + " from " + address);
    AssetDownloader::ensure({.description = "chatterbox " + std::string(name),
                             .remoteURL = address,
                             .destinationURL = destination,
                             .skipIfExists = true,
                             .transferMode = AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter)},
                            *ModelHub::session(), logger());
  }
}

struct AuxAssets {
  std::shared_ptr<const ChatterboxTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxTables> tables;
  std::shared_ptr<const ChatterboxTables::Voice> voice;
};

AuxAssets loadAux(const fs::path& repoDir, const ChatterboxConfig& config) {
  auto tokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / names::tokenizerFile);
  auto tables = std::make_shared<const ChatterboxTables>(ChatterboxTables::load(repoDir / names::tablesFile));
  auto voice = std::make_shared<const ChatterboxTables::Voice>(ChatterboxTables::loadVoice(repoDir / names::defaultVoiceFile));
  ChatterboxTables::validate(*tables, *voice, config);
  tokenizer->validate(tables->textEmb.rows);
  return {std::move(tokenizer), std::move(tables), std::move(voice)};
}

using Bundles = std::array<std::shared_ptr<platform::MLModel>, 4>;

Bundles loadBundles(const fs::path& repoDir, std::string_view& current) {
  const platform::MLModelConfiguration configuration{.computeUnits = platform::MLComputeUnits::cpuAndGPU,
                                                     .allowLowPrecisionAccumulationOnGPU = false};
  Bundles bundles;
  for (std::size_t i = 0; i < bundleNames.size(); ++i) {
    current = bundleNames[i];
    bundles[i] = platform::MLModel::load(repoDir / bundleNames[i], configuration);
  }
  return bundles;
}

// Offline mode and cancellations end a load at once; anything else may be a damaged cache.
bool repairable(const std::exception_ptr& error) {
  return !ModelHub::offlineMode() && !RetryPolicy::isCancellation(error);
}

}  // namespace

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const DownloadProgressHandler& progressHandler, const ChatterboxConfig& config,
                                        const platform::CancellationToken& token) {
  const fs::path root = directory ? *directory : defaultCacheRoot();
  const fs::path repoDir = root / std::string(folderName(Repo::chatterbox));

  std::set<std::string> required;
  for (const auto name : bundleNames) required.emplace(name);
  for (const auto name : names::auxFiles) required.emplace(name);
  // A bundle counts as present only when complete, so an interrupted download is fetched on.
  const auto download = [&] {
    ModelHub::download(Repo::chatterbox, root, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler,
                       std::nullopt, token);
    ensureAuxAssets(repoDir);
  };
  const bool cached = ModelCache::incompleteFiles(repoDir, required).empty();
  if (cached) {
    logger().info("Chatterbox assets found in cache at " + repoDir.string());
  } else {
    logger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026");
    download();
  }

  Bundles bundles;
  std::string_view failing;
  try {
    bundles = loadBundles(repoDir, failing);
  } catch (...) {
    const auto error = std::current_exception();
    if (!cached || !repairable(error)) throw;
    logger().warning("Bundle " + std::string(failing) + " failed to load (" + describe(error) + "); re-fetching");
    std::error_code ignored;
    fs::remove_all(repoDir / failing, ignored);
    download();
    bundles = loadBundles(repoDir, failing);
  }

  AuxAssets aux;
  try {
    aux = loadAux(repoDir, config);
  } catch (...) {
    const auto error = std::current_exception();
    if (ModelHub::offlineMode()) {
      logger().warning("Offline mode: aux assets failed to load and re-fetch blocked. " + describe(error));
      throw;
    }
    if (RetryPolicy::isCancellation(error)) throw;
    logger().warning("Aux assets failed to load (" + describe(error) + "); re-fetching");
    for (const auto name : names::auxFiles) {
      std::error_code ignored;
      fs::remove(repoDir / name, ignored);
    }
    ensureAuxAssets(repoDir);
    aux = loadAux(repoDir, config);
  }

  return {.prefill = bundles[0],
          .decode = bundles[1],
          .flow = bundles[2],
          .vocoder = bundles[3],
          .tokenizer = std::move(aux.tokenizer),
          .tables = std::move(aux.tables),
          .voice = std::move(aux.voice),
          .repoDir = repoDir,
          .config = config};
}

}  // namespace quenvox
