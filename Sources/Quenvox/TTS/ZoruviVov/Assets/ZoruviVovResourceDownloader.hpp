#pragma once

// Brings a Kokoro variant's files into the model cache: the repository's stage bundles,
// vocabulary and default voice (after the flexible-shape repair), and single voice packs.
//
// Layout below the models directory (the caller's, else TtsCacheDirectory + "Models"): the
// repository folder of Repo's folderName, "kokoro-82m-coreml/ANE" for English, Spanish and
// French, "kokoro-82m-coreml/ANE-zh" and "kokoro-82m-coreml/ANE-ja" with their voices in
// "voices/". A single file comes from "<hub>/<mapped repository>/resolve/main/<remote path>".

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovVariant.hpp"

namespace quenvox::ZoruviVovResourceDownloader {

inline constexpr std::string_view modelsSubdirectory = "Models";
// The files a compiled bundle holds when complete.
inline constexpr std::array<std::string_view, 5> compiledBundleFiles{
    "coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin", "analytics/coremldata.bin"};

const AppLogger& logger();

// The caller's models directory, else the synthesis cache root (made when missing) + "Models".
std::filesystem::path modelsDirectory(const std::optional<std::filesystem::path>& directory);

// The variant's repository folder; creates nothing but, without a directory, the cache root.
std::filesystem::path repositoryDirectory(ZoruviVovVariant variant, const std::optional<std::filesystem::path>& directory);
// The seven stage bundles, "vocab.json" and the default voice file (and the g2pW bundle for
// Mandarin), relative to the repository folder.
std::set<std::string> requiredNames(ZoruviVovVariant variant);
// The address of one file of a repository; throws ModelRegistry::Error when it does not parse.
std::string remoteFileURL(Repo repo, std::string_view remotePath);
// The voice name with everything but Unicode letters, numbers and "_" dropped.
std::string cleanedVoiceName(std::string_view voice);

struct EnsuredRepository {
  std::filesystem::path directory;
  bool downloaded = false;  // false when every required name was already ready
};

// Runs the repair, then downloads the whole repository unless every required name is ready (a
// bundle holds "coremldata.bin" and no broken-off download). Repairs and downloads of one
// folder never overlap within the process. Throws the cache root's, the repair's and the hub's
// errors as they are.
EnsuredRepository ensureRepository(ZoruviVovVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const DownloadProgressHandler& progressHandler);
std::filesystem::path ensureModels(ZoruviVovVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const DownloadProgressHandler& progressHandler);

// The local voice file, fetched unless a file of exactly 522240 bytes is there: the ".bin"
// form, then for English, Spanish and French the JSON form, converted. Throws downloadFailed
// for a name with nothing left after cleaning, voiceNotFound with the variant's voices when
// neither form can be had, DownloadError::networkDisabled in offline mode when nothing is
// cached, and file-system errors of writing.
std::filesystem::path ensureVoicePack(std::string_view voice, const std::filesystem::path& repoDirectory,
                                      ZoruviVovVariant variant);

// Front-end data files. Required data (the pinyin dictionaries, the Japanese dictionary files,
// the lexicon caches and the neural grapheme-to-phoneme bundles) throws when it cannot be had;
// optional data (Jieba tables, g2pW files, the English lexicon) logs and answers none. Files
// fetched one by one from "ANE-zh/..." are checked by their reader (or exact size) before they
// are kept, and a cached one its reader refuses is fetched once more; in offline mode a fetch
// fails with DownloadError::networkDisabled. A Japanese dictionary file already cached is
// checked and, when refused, removed and fetched again.

// "<repo>/g2p" with both pinyin dictionaries. The progress callback is not used.
std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                        const DownloadProgressHandler& progressHandler = nullptr);
// "<repo>/g2p" with the five files of the Japanese front end.
std::filesystem::path ensureJapaneseG2P(const std::filesystem::path& repoDirectory);
// "<repo>/g2p" with the three Jieba tables, or none (with a warning).
std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory);
// "<repo>/g2pw" with the g2pW vocabulary, character list and compiled model (never fetched
// here), or none (with an info line).
std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory);
// "<models>/kokoro/<fileName>", fetched from the repository root when missing.
std::filesystem::path ensureLexiconCache(const std::string& fileName,
                                         const std::optional<std::filesystem::path>& directory = std::nullopt);
// The folder ("<models>/kokoro") holding "us_lexicon_cache.json", or none (with a warning).
std::optional<std::filesystem::path> ensureEnglishLexicon(const std::optional<std::filesystem::path>& directory = std::nullopt);
// The English neural model's bundles and vocabulary in "<models>/kokoro" (present by name).
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                     const DownloadProgressHandler& progressHandler = nullptr);
// The multilingual model's bundles in "<models>/kokoro", each judged complete by its files.
void ensureMultilingualG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 const DownloadProgressHandler& progressHandler = nullptr);

}  // namespace quenvox::ZoruviVovResourceDownloader
