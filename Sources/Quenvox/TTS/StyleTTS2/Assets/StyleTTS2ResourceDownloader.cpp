/*
 * Makes sure StyleTTS2 files are on disk before the model store loads them: the default bundles,
 * per-size bucket bundles, the kokoro G2P assets with their vocabulary, and the kokoro lexicon
 * file. Each function checks the cache first and downloads only what is incomplete or does not
 * decode. Hub errors become StyleTTS2Error::downloadFailed. Files that exist but do not decode are
 * removed and fetched again, except in offline mode, where they are left for the loader to report.
 */
#include "Quenvox/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Files/FileContents.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/AssetDownloader.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/G2P/G2PModel.hpp"
#include "Quenvox/TTS/Shared/LexiconAssetCache.hpp"
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace quenvox::StyleTTS2ResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("StyleTTS2ResourceDownloader");
  return instance;
}

std::set<std::string> setOf(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// The bundles are judged by the cache's readiness rule (a compiled bundle needs its
// "coremldata.bin", a broken-off download leaves it incomplete), not by their path alone.
bool ready(const fs::path& folder, const std::set<std::string>& names) {
  return ModelCache::incompleteFiles(folder, names).empty();
}

std::string readFile(const fs::path& path, std::uintmax_t maxBytes) {
  return platform::FileContents::readOrThrow(path, maxBytes);
}

// Reads the vocabulary within the G2P size limit and parses it. Any read or parse exception counts
// as not decoding.
bool vocabularyDecodes(const fs::path& path) {
  try {
    G2PModel::parseVocabulary(readFile(path, G2PModel::maxVocabularyFileBytes));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

fs::path ensureDefaultModels(const std::optional<fs::path>& directory, const DownloadProgressHandler& progressHandler) {
  // A caller's directory is used as given; only the default base is created.
  const fs::path base = directory ? *directory : TtsCacheDirectory::ensureModels();
  const fs::path folder = base / std::string(folderName(Repo::styletts2));
  if (ready(folder, setOf(ModelNames::StyleTTS2::requiredModels()))) {
    logger().info("StyleTTS2 default models found in cache at " + folder.string());
    return folder;
  }
  logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace…");
  try {
    // Fetches the whole default repository into base; the returned folder is not checked again
    // after the download.
    ModelHub::download(Repo::styletts2, base, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler);
  } catch (const std::exception& error) {
    throw StyleTTS2Error::downloadFailed(error.what());
  }
  return folder;
}

void ensureBucket(int T, const fs::path& styleTTS2Folder) {
  const auto names = ModelNames::StyleTTS2::bucketModels(T);
  // A size with no listed bundles is refused before the disk is touched.
  if (names.empty()) throw StyleTTS2Error::noBucketAvailable(T);
  const std::set<std::string> wanted(names.begin(), names.end());
  const std::vector<std::string> missing = ModelCache::incompleteFiles(styleTTS2Folder, wanted);
  if (missing.empty()) return;
  logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(T) + " (" + std::to_string(missing.size()) + " bundles)");
  fs::path base = styleTTS2Folder;
  // Climbs one parent per component of the repository's folder name to recover the base that
  // downloads start from. A two-component folder name, for example, climbs twice.
  for (const auto& component : fs::path(std::string(folderName(Repo::styletts2)))) {
    (void)component;
    base = base.parent_path();
  }
  try {
    std::string variant = "t";
    variant += std::to_string(T);
    // The variant "t" plus the size, such as "t128", selects that bucket's files. No progress
    // handler is passed.
    ModelHub::download(Repo::styletts2, base, variant, {}, DownloadConfig::defaultConfig, nullptr);
  } catch (const std::exception& error) {
    throw StyleTTS2Error::downloadFailed("bucket T=" + std::to_string(T) + " — " + error.what());
  }
}

void ensureG2PAssets(const std::optional<fs::path>& directory, const DownloadProgressHandler& progressHandler) {
  const fs::path base = directory ? *directory : TtsCacheDirectory::ensureModels();
  const fs::path folder = base / std::string(folderName(Repo::kokoro));
  const std::set<std::string> names(ModelNames::G2P::requiredModels().begin(), ModelNames::G2P::requiredModels().end());
  const fs::path vocabulary = folder / std::string(ModelNames::G2P::vocabularyFile);
  // Present bundles are not enough on their own. A vocabulary that fails to parse is deleted so
  // that the download writes it anew.
  if (ready(folder, names)) {
    if (vocabularyDecodes(vocabulary)) return;
    if (ModelHub::offlineMode()) return;  // nothing could replace it; the model's load reports it
    logger().warning("Cached g2p_vocab.json does not decode; fetching it again");
    std::error_code ignored;
    fs::remove(vocabulary, ignored);
  }
  logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace…");
  try {
    ModelHub::download(Repo::kokoro, base, "g2p-only", {}, DownloadConfig::defaultConfig, progressHandler);
  } catch (const std::exception& error) {
    throw StyleTTS2Error::downloadFailed(std::string("kokoro G2P assets: ") + error.what());
  }
  // A fetched vocabulary that still does not parse is deleted and reported, so that no later run
  // treats it as cached.
  if (fs::exists(vocabulary) && !vocabularyDecodes(vocabulary)) {
    std::error_code ignored;
    fs::remove(vocabulary, ignored);
    throw StyleTTS2Error::downloadFailed("kokoro G2P assets: g2p_vocab.json from the hub does not decode");
  }
}

fs::path ensureLexiconCache() {
  const fs::path folder = TtsCacheDirectory::ensureModels() / std::string(folderName(Repo::kokoro));
  // Created up front because the lexicon file is written straight into this folder.
  fs::create_directories(folder);
  const std::string fileName(LexiconAssetCache::fileName);
  const fs::path file = folder / fileName;
  if (fs::exists(file)) {
    bool decodes = false;
    try {
      LexiconAssetCache::decodePayload(readFile(file, LexiconAssetCache::maxFileBytes));
      decodes = true;
    } catch (const std::exception&) {
    }
    // A file that decodes is kept. When offline, one that does not decode is kept too, since
    // nothing could replace it.
    if (decodes || ModelHub::offlineMode()) return folder;
    logger().warning("Cached " + fileName + " does not decode; fetching it again");
    std::error_code ignored;
    fs::remove(file, ignored);
  }
  std::string url;
  try {
    // Resolves the file's download address on the main revision of the kokoro repository.
    url = ModelRegistry::resolveModel(remotePath(Repo::kokoro), fileName, "main");
  } catch (const std::exception& error) {
    throw StyleTTS2Error::downloadFailed(fileName + ": " + error.what());
  }
  // Only a body that decodes as a lexicon is written: an error page or a truncated transfer
  // never takes the file's place. Such a body is not a failed download: the family goes on
  // without its lexicon (the lexicon cache reports the file missing) and asks again next time.
  struct NotALexicon : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // Used in place of the default writer: it checks that the whole body decodes before writing it.
  // On failure it throws the local NotALexicon type, so this case can be told apart from transfer
  // errors below.
  const auto checkedWriter = [](const std::string& bytes, const fs::path& destination) {
    try {
      LexiconAssetCache::decodePayload(bytes);
    } catch (const std::exception& error) {
      throw NotALexicon(error.what());
    }
    AssetDownloader::defaultDataWriter(bytes, destination);
  };
  try {
    AssetDownloader::ensure({fileName, url, file, true, AssetDownloader::TransferMode::data(checkedWriter)},
                            *HFClient::session(), logger());
  } catch (const NotALexicon& error) {
    // Logged and swallowed, so the folder is still returned without a lexicon file in it.
    logger().warning(fileName + " from the hub is not a lexicon (" + error.what() + "); not kept");
  } catch (const std::exception& error) {
    throw StyleTTS2Error::downloadFailed(fileName + ": " + error.what());
  }
  return folder;
}

}  // namespace quenvox::StyleTTS2ResourceDownloader
