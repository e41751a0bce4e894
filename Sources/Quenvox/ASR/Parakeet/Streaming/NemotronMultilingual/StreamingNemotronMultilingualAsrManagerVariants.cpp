// The multilingual Nemotron variants on the model hub: the language group of a code, the
// variant folder in the models folder, its download with packages left out, and the repair of
// a cached vocabulary that gives the blank piece to a second id.

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "Platform/Files/FileSystem.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {

namespace fs = std::filesystem;
namespace table = NemotronMultilingualTable;
namespace files = platform::FileSystem;
using Role = NemotronMultilingualModelRole;

namespace {

std::string compiledName(Role role) { return table::compiledName(table::bundle(role).name); }

// What keeps a variant folder from being preloaded, as paths below the variant root (the
// hub's staging folder lies there, so half-downloaded bundles are judged from there): its side
// files, its encoder, a decode path, and every compiled bundle it holds. Empty when nothing.
std::vector<std::string> unreadyVariantFiles(const fs::path& root, const std::string& subPath) {
  const auto inVariant = [&subPath](const std::string& name) { return subPath + "/" + name; };
  std::set<std::string> required{inVariant(std::string(table::names::metadata)),
                                 inVariant(std::string(table::names::tokenizer)), inVariant(compiledName(Role::encoder))};
  std::error_code error;
  for (fs::directory_iterator entry(root / subPath, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().extension() == table::compiledExtension) required.insert(inVariant(entry->path().filename().string()));
  }
  auto unready = ModelCache::incompleteFiles(root, required);
  const auto ready = [&](Role role) { return ModelCache::incompleteFiles(root, {inVariant(compiledName(role))}).empty(); };
  const bool fused = std::ranges::any_of(table::fusedDecoderJoints, ready);
  if (!fused && !(ready(Role::decoder) && ready(Role::joint))) {
    unready.push_back("a decode path (" + compiledName(Role::decoderJoint) + ", or " + compiledName(Role::decoder) +
                      " and " + compiledName(Role::joint) + ")");
  }
  return unready;
}

// Everything of the variant folder but packages, into the variant root; files already there
// are kept.
void fetchVariant(const fs::path& root, const std::string& subPath, const DownloadProgressHandler& progressHandler) {
  ModelHub::downloadFolder(Repo::nemotronMultilingual, subPath, root, DownloadConfig::defaultConfig, progressHandler,
                           [](const std::string& path) { return path.find(table::packageExtension) != std::string::npos; });
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

std::string StreamingNemotronMultilingualAsrManager::languageDirectory(std::string_view languageCode) {
  const std::string code = platform::UnicodeText::lowercased(languageCode);
  for (const auto prefix : table::latinPrefixes) {
    if (code.starts_with(prefix)) return std::string(table::latinGroup);
  }
  return std::string(table::multilingualGroup);
}

fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                                                  const std::optional<fs::path>& baseFolder,
                                                                  const DownloadProgressHandler& progressHandler) {
  const AppLogger logger("NemotronMultilingualStreaming");
  const std::string subPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
  const fs::path root =
      baseFolder.value_or(MLModelConfigurationUtils::defaultModelsDirectory()) / folderName(Repo::nemotronMultilingual);
  const fs::path variant = root / subPath;

  if (files::exists(variant / table::names::metadata)) {
    // An interrupted download may have left the metadata without everything else.
    if (const auto unready = unreadyVariantFiles(root, subPath); !unready.empty()) {
      logger.warning("Cached multilingual variant at " + variant.string() + " is incomplete (" + fmt::format("{}", fmt::join(unready, ", ")) +
                     "); downloading what is missing");
      fetchVariant(root, subPath, progressHandler);
      return variant;
    }
    const fs::path vocabulary = variant / table::names::tokenizer;
    if (!tokenizerHasCorruptBlankEntry(vocabulary, variant / table::names::metadata)) {
      logger.info("Using cached multilingual variant at " + variant.string());
      return variant;
    }
    logger.warning("Cached tokenizer.json at " + vocabulary.string() +
                   " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
    const fs::path setAside = vocabulary.string() + std::string(table::setAsideExtension);
    removeQuietly(setAside);
    files::moveItem(vocabulary, setAside);
    try {
      fetchVariant(root, subPath, progressHandler);
    } catch (...) {
      const std::string reason = describeError(std::current_exception());
      if (files::exists(vocabulary)) {
        // The fixed vocabulary arrived before another file failed: it stays.
        removeQuietly(setAside);
        logger.warning("Repaired tokenizer.json for " + subPath + ", but the rest of the variant did not download (" +
                       reason + ")");
        return variant;
      }
      std::error_code ignored;
      fs::rename(setAside, vocabulary, ignored);
      logger.warning("Could not re-download tokenizer.json (" + reason + "); keeping the cached copy");
      return variant;
    }
    removeQuietly(setAside);
    logger.info("Repaired tokenizer.json for " + subPath);
    return variant;
  }

  logger.info("Downloading multilingual variant " + subPath + " (.mlmodelc only)...");
  fetchVariant(root, subPath, progressHandler);
  return variant;
}

bool StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(const fs::path& vocabulary,
                                                                            const fs::path& configuration) noexcept {
  try {
    const auto blank = NemotronMultilingualStreamingConfig::fromMetadata(configuration).blankIdx;
    const Tokenizer tokenizer(vocabulary);
    for (const auto& [key, piece] : tokenizer.vocab()) {
      if (piece != table::blankPiece) continue;
      if (const auto id = Tokenizer::parseId(key); id && *id != blank) return true;
    }
  } catch (...) {
    // Unreadable or malformed: nothing to repair by this test.
  }
  return false;
}

}  // namespace quenvox
