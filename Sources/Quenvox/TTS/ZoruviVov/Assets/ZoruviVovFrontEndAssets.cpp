// The front-end data files of the Kokoro family: Mandarin, Japanese, the lexicon caches and the
// neural grapheme-to-phoneme bundles.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Http/HttpRequest.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/Download/AssetDownloader.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovResourceDownloader.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovConstants.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox::ZoruviVovResourceDownloader {

namespace {

namespace C = ZoruviVovConstants;
namespace fs = std::filesystem;

// Appended to the models directory to form the shared folder that holds the lexicon caches and the
// bundles checked by the functions below.
constexpr std::string_view sharedFolderName = "kokoro";
// Serves both as the local file name and as the remote path below the repository root.
constexpr std::string_view englishLexiconFile = "us_lexicon_cache.json";
// This and the next string appear only in log messages; the fetch itself builds its URL from the
// repository and the remote subfolder constants.
constexpr std::string_view mandarinSource = "Quenworks/kokoro-82m-coreml/ANE-zh/assets/...";
constexpr std::string_view japaneseSource = "Quenworks/kokoro-82m-coreml/ANE-ja/assets/...";

// Refuses bytes that are not the file they should be (an error page, a cut-off body) by
// throwing the reader's error.
using BodyCheck = std::function<void(std::string_view body)>;

// One file fetched by a single GET: its name in the local folder, its name below the remote
// subfolder, the byte bound used when a cached copy is read again, and the check a body must pass
// before it is written.
struct DirectFile {
  std::string_view local;
  std::string_view remote;
  std::uintmax_t maxBytes;  // the most a cached copy may hold: its reader's bound
  BodyCheck check;
};

// Throws the HMM tables' wrong-size error unless the body has exactly the expected length; the
// table name only labels the error.
void exactSize(std::string_view body, std::string_view table, std::size_t expected) {
  if (body.size() != expected) throw MandarinJiebaHmmTables::LoadError::wrongSize(std::string(table), expected, body.size());
}

// A g2pW text file that is not UTF-8 text; its reader decides the rest.
void requireText(std::string_view body, std::string_view name) {
  // A body counts as UTF-8 text only when sanitizing leaves it unchanged; an empty body is refused
  // too.
  if (body.empty() || platform::UnicodeText::sanitized(body) != body) {
    throw ZoruviVovError::downloadFailed("Mandarin g2pW asset " + std::string(name) + " is not a UTF-8 text file");
  }
}

// Built once on first call; each check parses the body with the dictionary's own parser and
// discards the result, so only a throw matters.
const std::array<DirectFile, 2>& pinyinFiles() {
  static const std::array<DirectFile, 2> files{
      DirectFile{C::g2pPinyinPhrasesFile, C::g2pPinyinPhrasesRemoteFile, MandarinPinyinDict::maxPhrasesFileBytes,
                 [](std::string_view body) { MandarinPinyinDict::parsePhrases(body); }},
      DirectFile{C::g2pPinyinSingleFile, C::g2pPinyinSingleRemoteFile, MandarinPinyinDict::maxSinglesFileBytes,
                 [](std::string_view body) { MandarinPinyinDict::parseSingles(body); }}};
  return files;
}

const std::array<DirectFile, 3>& jiebaFiles() {
  // Start and trans must match their byte counts exactly; the emit table has only an upper bound,
  // so it is checked by building the tables.
  static const std::array<DirectFile, 3> files{
      DirectFile{C::jiebaHmmStartFile, C::jiebaHmmStartRemoteFile, MandarinJiebaHmmTables::startByteCount,
                 [](std::string_view body) { exactSize(body, "start", MandarinJiebaHmmTables::startByteCount); }},
      DirectFile{C::jiebaHmmTransFile, C::jiebaHmmTransRemoteFile, MandarinJiebaHmmTables::transByteCount,
                 [](std::string_view body) { exactSize(body, "trans", MandarinJiebaHmmTables::transByteCount); }},
      DirectFile{C::jiebaHmmEmitFile, C::jiebaHmmEmitRemoteFile, MandarinJiebaHmmTables::maxEmitByteCount,
                 [](std::string_view body) {
                   // Zero-filled start and trans buffers of their exact sizes go in alongside the
                   // downloaded emit body; a throw from the constructor rejects that body.
                   const std::string start(MandarinJiebaHmmTables::startByteCount, '\0');
                   const std::string trans(MandarinJiebaHmmTables::transByteCount, '\0');
                   MandarinJiebaHmmTables(start, trans, body);
                 }}};
  return files;
}

const std::array<DirectFile, 2>& g2pwFiles() {
  static const std::array<DirectFile, 2> files{
      DirectFile{C::g2pwVocabFile, C::g2pwVocabRemoteFile, MandarinBertTokenizer::maxVocabFileBytes,
                 [](std::string_view body) {
                   // The text check runs before the tokenizer parses the body; the tokenizer that
                   // gets built is discarded.
                   requireText(body, C::g2pwVocabRemoteFile);
                   MandarinBertTokenizer(MandarinBertTokenizer::parse(body));
                 }},
      DirectFile{C::g2pwPolyphonicCharsFile, C::g2pwPolyphonicCharsRemoteFile, MandarinPolyphoneCatalog::maxFileBytes,
                 [](std::string_view body) {
                   requireText(body, C::g2pwPolyphonicCharsRemoteFile);
                   // Constructed only for a possible throw; the catalog is dropped at once.
                   MandarinPolyphoneCatalog catalog(body);
                 }}};
  return files;
}

// Whether a cached file is there, within its reader's bound, and its reader takes it; one it
// refuses is logged and will be fetched again.
bool holdsAcceptedFile(const fs::path& file, const DirectFile& expected) {
  // A missing file is no error; it just needs fetching.
  if (!platform::FileSystem::exists(file)) return false;
  try {
    // The byte bound makes an oversized cached copy fail to read, and that counts as rejected in
    // the same way as a failed check.
    expected.check(platform::FileContents::readOrThrow(file, expected.maxBytes));
    return true;
  } catch (const platform::Error& error) {
    logger().warning("Cached front-end asset '" + file.filename().string() + "' rejected (" +
                     error.localizedDescription() + "); re-downloading");
    return false;
  }
}

// One GET of a file below the repository root, checked, then written with atomic replacement.
void directFetch(const fs::path& localFile, const std::string& remotePath, const std::string& description,
                 const BodyCheck& check) {
  const auto url = remoteFileURL(Repo::kokoro, remotePath);
  // Unlike assetFetch, offline mode fails here even when a cached copy exists, because callers
  // reach this only after that copy was rejected.
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled(description);
  logger().debug("Fetching " + description + " from " + url);
  platform::HttpRequest request;
  request.url = url;
  HFClient::authorize(request);
  // A non-2xx answer still returns a body, so the status is tested separately.
  auto [body, response] = HFClient::boundedData(*HFClient::session(), request, {}, description);
  if (response.statusCode < 200 || response.statusCode > 299) {
    throw AssetDownloader::Error(description, response.statusCode);
  }
  // The check runs before the write, so a refused body throws and never replaces the file on disk.
  check(body);
  platform::AtomicFile::write(localFile, body);
  // Integer division: a 5000-byte body is logged as 4 KB.
  logger().info("Cached " + localFile.filename().string() + " (" + std::to_string(body.size() / 1024) + " KB)");
}

// Hands the transfer to AssetDownloader; fileMode chooses the file-moving transfer over writing
// the body from memory.
void assetFetch(const fs::path& localFile, const std::string& remotePath, const std::string& description,
                bool fileMode) {
  const auto url = remoteFileURL(Repo::kokoro, remotePath);
  // Offline mode fails only when nothing is cached; an existing file is passed on to the
  // downloader.
  if (!platform::FileSystem::exists(localFile) && HFClient::offlineMode()) {
    throw DownloadError::networkDisabled(description);
  }
  AssetDownloader::Descriptor descriptor{
      description, url, localFile, true,
      fileMode ? AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)
               : AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter)};
  AssetDownloader::ensure(descriptor, *HFClient::session(), logger());
}

fs::path sharedFolder(const std::optional<fs::path>& directory) {
  return modelsDirectory(directory) / std::string(sharedFolderName);
}

std::string remoteIn(std::string_view subFolder, std::string_view name) {
  return std::string(subFolder) + "/" + std::string(name);
}

// Prefers the platform error's localized text and falls back to what() for every other exception.
std::string describe(const std::exception& error) {
  if (const auto* platformError = dynamic_cast<const platform::Error*>(&error)) {
    return platformError->localizedDescription();
  }
  return error.what();
}

}  // namespace

// Failures propagate here, whereas the jieba and g2pW functions return nullopt. Files are handled
// in array order, and each cached copy that is accepted is skipped.
fs::path ensureMandarinG2P(const fs::path& repoDirectory, const DownloadProgressHandler&) {
  const auto folder = repoDirectory / std::string(C::g2pSubdir);
  platform::FileSystem::createDirectories(folder);
  for (const auto& file : pinyinFiles()) {
    const auto local = folder / std::string(file.local);
    if (holdsAcceptedFile(local, file)) continue;
    logger().info("Downloading Mandarin G2P asset '" + std::string(file.remote) + "' from " + std::string(mandarinSource));
    directFetch(local, remoteIn(C::g2pRemoteSubdir, file.remote), "Mandarin G2P asset " + std::string(file.remote),
                file.check);
  }
  return folder;
}

// The dictionary reader validates each cached asset; a rejected one is removed and fetched again
// through assetFetch in file mode.
fs::path ensureJapaneseG2P(const fs::path& repoDirectory) {
  const auto folder = repoDirectory / std::string(C::g2pSubdir);
  platform::FileSystem::createDirectories(folder);
  for (const auto name : C::japaneseG2PFiles) {
    const auto local = folder / std::string(name);
    if (platform::FileSystem::exists(local)) {
      try {
        JapaneseMecabDictionary::validateAsset(name, local);
        continue;
      } catch (const ZoruviVovError& error) {
        logger().warning("Cached Japanese G2P asset '" + std::string(name) + "' rejected (" + error.text() +
                         "); re-downloading");
      } catch (const platform::Error& error) {
        logger().warning("Cached Japanese G2P asset '" + std::string(name) + "' rejected (" +
                         error.localizedDescription() + "); re-downloading");
      }
      // remove_all clears a file or a whole directory; its error is ignored and the download goes
      // ahead regardless.
      std::error_code ignored;
      fs::remove_all(local, ignored);
    }
    logger().info("Downloading Japanese G2P asset '" + std::string(name) + "' from " + std::string(japaneseSource));
    assetFetch(local, remoteIn(C::japaneseG2PRemoteSubdir, name), "Japanese G2P asset " + std::string(name), true);
  }
  return folder;
}

// Optional: any failure, including creating the folder, logs a warning and returns nullopt, which
// turns HMM segmentation off. Files fetched before the failure stay cached.
std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory) {
  const auto folder = repoDirectory / std::string(C::g2pSubdir);
  try {
    platform::FileSystem::createDirectories(folder);
  } catch (const std::exception& error) {
    logger().warning("Could not create jieba HMM cache dir: " + describe(error));
    return std::nullopt;
  }
  for (const auto& file : jiebaFiles()) {
    const auto local = folder / std::string(file.local);
    if (holdsAcceptedFile(local, file)) continue;
    try {
      logger().info("Downloading jieba HMM asset '" + std::string(file.remote) + "' from " + std::string(mandarinSource));
      directFetch(local, remoteIn(C::g2pRemoteSubdir, file.remote), "jieba HMM asset " + std::string(file.remote),
                  file.check);
    } catch (const std::exception& error) {
      logger().warning("Jieba HMM asset '" + std::string(file.remote) + "' unavailable (" + describe(error) +
                       "); HMM segmentation disabled.");
      return std::nullopt;
    }
  }
  return folder;
}

// Follows the same fallback pattern as the jieba tables. After the text files, it also requires
// the compiled model bundle, which this function never downloads; if that bundle is absent, it
// returns nullopt as well.
std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory) {
  const auto folder = repoDirectory / std::string(C::g2pwSubdir);
  try {
    platform::FileSystem::createDirectories(folder);
  } catch (const std::exception& error) {
    logger().info("g2pW assets unavailable (could not create cache dir: " + describe(error) + ")");
    return std::nullopt;
  }
  for (const auto& file : g2pwFiles()) {
    const auto local = folder / std::string(file.local);
    if (holdsAcceptedFile(local, file)) continue;
    try {
      directFetch(local, remoteIn(C::g2pwRemoteSubdir, file.remote), "Mandarin g2pW asset " + std::string(file.remote),
                  file.check);
    } catch (const std::exception& error) {
      logger().info("g2pW asset '" + std::string(file.remote) + "' unavailable (" + describe(error) +
                    ") \u2014 Mandarin G2P will run dict-only");
      return std::nullopt;
    }
  }
  const auto bundle = folder / std::string(C::g2pwModelBundle);
  if (!platform::FileSystem::exists(bundle)) {
    logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
    return std::nullopt;
  }
  return folder;
}

// Checks only that the file exists, never its content. The file name serves as both remote path
// and description, the fetch runs in data mode, and errors propagate.
fs::path ensureLexiconCache(const std::string& fileName, const std::optional<fs::path>& directory) {
  const auto folder = sharedFolder(directory);
  platform::FileSystem::createDirectories(folder);
  const auto local = folder / fileName;
  if (platform::FileSystem::exists(local)) return local;
  assetFetch(local, fileName, fileName, false);
  return local;
}

// Returns the shared folder rather than the file; any exception becomes nullopt with a warning, so
// the caller uses its fallback.
std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory) {
  try {
    const auto folder = sharedFolder(directory);
    platform::FileSystem::createDirectories(folder);
    const auto local = folder / std::string(englishLexiconFile);
    if (!platform::FileSystem::exists(local)) {
      assetFetch(local, std::string(englishLexiconFile), std::string(englishLexiconFile), false);
    }
    return folder;
  } catch (const std::exception& error) {
    logger().warning("English lexicon cache unavailable (" + describe(error) + ") \u2014 falling back to BART G2P only");
    return std::nullopt;
  }
}

// Skips the download when every required name exists in the shared folder. Otherwise it downloads
// the g2p-only part of the repository into the models directory, which contains that folder.
void ensureG2PAssets(const std::optional<fs::path>& directory, const DownloadProgressHandler& progressHandler) {
  const auto models = modelsDirectory(directory);
  const auto folder = models / std::string(sharedFolderName);
  const auto& required = ModelNames::G2P::requiredModels();
  if (std::all_of(required.begin(), required.end(),
                  [&](const auto& name) { return platform::FileSystem::exists(folder / std::string(name)); })) {
    return;
  }
  logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
  ModelHub::download(Repo::kokoro, models, std::string("g2p-only"), {}, DownloadConfig::defaultConfig, progressHandler);
}

void ensureMultilingualG2PAssets(const std::optional<fs::path>& directory,
                                 const DownloadProgressHandler& progressHandler) {
  const auto models = modelsDirectory(directory);
  const auto folder = models / std::string(sharedFolderName);
  const auto& required = ModelNames::MultilingualG2P::requiredModels();
  // Sorting gives a stable order in which bundles are checked and fetched.
  std::vector<std::string> names(required.begin(), required.end());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const auto bundle = folder / name;
    // A bundle is complete only when every compiled-bundle file exists inside it; any gap fetches
    // the whole bundle folder again.
    const bool complete = std::all_of(compiledBundleFiles.begin(), compiledBundleFiles.end(), [&](std::string_view file) {
      return platform::FileSystem::exists(bundle / std::string(file));
    });
    if (complete) continue;
    logger().info("Downloading " + name + " from HuggingFace...");
    ModelHub::downloadFolder(Repo::kokoro, name, folder, DownloadConfig::defaultConfig, progressHandler);
  }
}

}  // namespace quenvox::ZoruviVovResourceDownloader
