/*
 * Fetches and maintains PocketTTS files in the local model cache. When a pack's required models
 * are incomplete, ensureModels downloads the language folder through an asset filter. When they
 * are complete, it only tops up single constants files the cached pack may lack. Other calls fetch
 * the shared and per-language voice-cloning encoders and preset voices. A Validator checks each
 * single file both when it is already on disk and when it is freshly fetched, and a file is
 * written atomically only after it passes. Cancellation is always rethrown, while failures of
 * optional extras are logged and swallowed.
 */
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/AssetDownloader.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/Shared/Download/RetryPolicy.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"

namespace quenvox::pockettts {

namespace {

namespace Names = ModelNames::PocketTTS;
using Downloader = PocketTtsResourceDownloader;

constexpr std::string_view repositoryPath = "Quenworks/pocket-tts-coreml";
// 1024 × 32 float32 values, 131,072 bytes: the exact size required of both projection files.
constexpr std::int64_t projectionBytes = 1024 * 32 * 4;

const AppLogger& downloaderLogger() {
  static const AppLogger logger("PocketTtsResourceDownloader");
  return logger;
}

// Any precision other than fp16 is named "int8".
std::string precisionName(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::fp16 ? "fp16" : "int8";
}

std::string raw(PocketTtsLanguage language) { return std::string(rawValue(language)); }

std::string describe(const std::exception& error) { return error.what(); }

// Returns nullopt instead of throwing when the size cannot be read; used only in log lines.
std::optional<std::int64_t> fileSize(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

// What a fetched or cached single file must hold to be kept.
using Validator = std::function<void(const std::string& bytes)>;

// Throws corruptedModel unless the body is exactly `bytes` long; the message carries both sizes.
Validator exactSize(std::int64_t bytes, std::string label) {
  return [bytes, label](const std::string& body) {
    if (static_cast<std::int64_t>(body.size()) != bytes) {
      throw PocketTTSError::corruptedModel(label + " (" + std::to_string(body.size()) + " bytes, expected " +
                                           std::to_string(bytes) + ")");
    }
  };
}

// Runs the loader's full safetensors voice parse, so a voice body passes only if its caches would
// load; any parse error becomes corruptedModel.
Validator voiceValidator(std::string voice) {
  return [voice](const std::string& body) {
    try {
      PocketTtsConstantsLoader::voiceSnapshot(body, voice);
    } catch (const std::exception& error) {
      throw PocketTTSError::corruptedModel(voice + ".safetensors (" + describe(error) + ")");
    }
  };
}

// False when the capped read returns no bytes or when the validator throws; the validator's error
// is discarded.
bool holdsValidFile(const std::filesystem::path& file, const Validator& validate) {
  // A single file is fetched whole into memory, so a valid copy is never larger than a fetch.
  const auto bytes = platform::FileContents::read(file, HFClient::maxInMemoryBodyBytes);
  if (!bytes) return false;
  try {
    validate(*bytes);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// One GET of a repository file at revision "main", checked, then written atomically.
void fetchSingleFile(const std::string& relativePath, const std::string& description,
                     const std::filesystem::path& destination, const Validator& validate,
                     const platform::CancellationToken& token) {
  // Offline mode is checked before any address is built, so no request is made.
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetch(" + relativePath + ")");
  const std::string text =
      ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repositoryPath) + "/resolve/main/" + relativePath;
  const std::string url = ModelRegistry::checkedAddress(text);
  downloaderLogger().debug("Fetching " + description + " from " + url);
  platform::HttpRequest request;
  request.url = url;
  auto [body, response] = HFClient::boundedData(*HFClient::session(), request, token, description);
  // Any status outside 200 to 299 becomes an AssetDownloader error carrying that status.
  if (response.statusCode < 200 || response.statusCode > 299) {
    throw AssetDownloader::Error(description, response.statusCode);
  }
  // The body is validated before writing, so a bad body never replaces the file at the
  // destination; the atomic write keeps a partial file from appearing.
  validate(body);
  platform::AtomicFile::write(destination, body);
}

// Deletes the flow-LM step file of the other precision. Keeping fp16 removes flowlmStepV2File, and
// any other precision removes flowlmStepFile. A failed removal is only logged.
void removeUnusedFlowlmVariant(const std::filesystem::path& root, PocketTtsPrecision keeping) {
  const std::string name(keeping == PocketTtsPrecision::fp16 ? Names::flowlmStepV2File : Names::flowlmStepFile);
  const auto path = root / name;
  if (!platform::FileSystem::exists(path)) return;
  try {
    platform::FileSystem::removeAll(path);
    downloaderLogger().info("Removed unused PocketTTS variant on disk: " + name);
  } catch (const std::exception& error) {
    downloaderLogger().warning("Failed to remove unused PocketTTS variant " + name + ": " + describe(error));
  }
}

// Fetches `relativePath` into `destination` unless a valid file is there already.
bool backfill(const std::string& relativePath, const std::string& description, const std::filesystem::path& destination,
              const Validator& validate, const platform::CancellationToken& token) {
  // Returns false with no network use when a valid copy exists and true after a successful fetch;
  // throws if the fetch or its validation fails.
  if (holdsValidFile(destination, validate)) return false;
  platform::FileSystem::createDirectories(destination.parent_path());
  fetchSingleFile(relativePath, description, destination, validate, token);
  return true;
}

void ensureBosBeforeVoice(PocketTtsLanguage language, const std::filesystem::path& root,
                          const platform::CancellationToken& token) {
  const auto destination = root / "constants_bin" / PocketTtsConstants::Files::bosBeforeVoice;
  const auto validate = exactSize(PocketTtsConstants::embeddingDim * 4, "bos_before_voice.bin");
  // Checked here first so the log lines below appear only when a fetch is needed, though backfill
  // checks once more. Failures propagate to ensureModels, which logs them.
  if (holdsValidFile(destination, validate)) return;
  downloaderLogger().info("Backfilling bos_before_voice.bin for cached " + raw(language) + " pack...");
  backfill(repoSubdirectory(language) + "/constants_bin/bos_before_voice.bin", "bos_before_voice.bin (" + raw(language) + ")",
           destination, validate, token);
  downloaderLogger().info("Wrote bos_before_voice.bin (" + std::to_string(fileSize(destination).value_or(0)) + " bytes)");
}

void ensureSpeakerProjWeight(PocketTtsLanguage language, const std::filesystem::path& root,
                             const platform::CancellationToken& token) {
  const auto destination = root / "constants_bin" / Names::speakerProjWeightFile;
  // Failures other than cancellation are logged at debug level only, so a pack without this file
  // still loads.
  try {
    if (backfill(repoSubdirectory(language) + "/constants_bin/speaker_proj_weight.bin",
                 "speaker_proj_weight.bin (" + raw(language) + ")", destination,
                 exactSize(projectionBytes, "speaker_proj_weight.bin"), token)) {
      downloaderLogger().info("Backfilled speaker_proj_weight.bin for " + raw(language) + " (" +
                              std::to_string(fileSize(destination).value_or(0)) + " bytes)");
    }
  } catch (const std::exception& error) {
    if (token.isCancelled()) throw;
    downloaderLogger().debug("No speaker_proj_weight.bin for " + raw(language) + " (" + describe(error) +
                             "); voice cloning there is unaffected or unsupported.");
  }
}

// The file lives at the repository root, shared by every language. Failures other than
// cancellation become a warning.
void tryEnsureEncoderRecoverPinv(const std::filesystem::path& repoDir, const platform::CancellationToken& token) {
  const auto destination = repoDir / Names::encoderRecoverPinvFile;
  const auto validate = exactSize(projectionBytes, "encoder_recover_pinv.bin");
  try {
    if (holdsValidFile(destination, validate)) return;
    downloaderLogger().info("Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
    backfill("encoder_recover_pinv.bin", "encoder_recover_pinv.bin", destination, validate, token);
    downloaderLogger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(fileSize(destination).value_or(0)) +
                            " bytes)");
  } catch (const std::exception& error) {
    if (token.isCancelled()) throw;
    downloaderLogger().warning("Failed to fetch encoder_recover_pinv.bin: " + describe(error) +
                               ". Non-English live voice cloning will not re-project correctly until it is available; "
                               "other paths are unaffected.");
  }
}

// Ready means ModelCache reports none of the names as incomplete under the folder.
bool isReady(const std::filesystem::path& folder, const std::set<std::string>& names) {
  return ModelCache::incompleteFiles(folder, names).empty();
}

}  // namespace

std::filesystem::path PocketTtsResourceDownloader::repositoryFolder(const Directory& directory) {
  // With no directory given, the shared TTS cache directory is used.
  const auto base = directory ? *directory : TtsCacheDirectory::ensure();
  return base / PocketTtsConstants::defaultModelsSubdirectory / folderName(Repo::pocketTts);
}

std::filesystem::path PocketTtsResourceDownloader::languageRoot(PocketTtsLanguage language, const Directory& directory) {
  return repositoryFolder(directory) / repoSubdirectory(language);
}

// Splits the path on '/', dropping empty pieces. It then skips ".DS_Store", "verify.wav", anything
// that is or sits inside a ".mlpackage", any compiled ".mlmodelc" bundle not in required, and
// anything under a piece named "constants". Only the first ".mlmodelc" piece is checked:
// "en/x.mlmodelc/weights" is skipped unless "x.mlmodelc" is required.
bool PocketTtsResourceDownloader::shouldSkipAsset(const std::string& path, const std::set<std::string>& required) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // The condition start <= size lets the last piece be taken even without a trailing slash.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  const std::string last = pieces.empty() ? std::string() : pieces.back();
  if (last == ".DS_Store" || last == "verify.wav" || last.ends_with(".mlpackage")) return true;
  if (path.find(".mlpackage/") != std::string::npos) return true;
  for (const auto& piece : pieces) {
    if (piece.ends_with(".mlmodelc")) {
      if (!required.count(piece)) return true;
      break;
    }
  }
  // Only an exact "constants" piece matches, so "en/constants/a.bin" is skipped while
  // "en/constants_bin/a.bin" is kept.
  for (const auto& piece : pieces) {
    if (piece == "constants") return true;
  }
  return false;
}

std::filesystem::path PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage language, const Directory& directory,
                                                                PocketTtsPrecision precision,
                                                                PocketTtsModelPlacement placement,
                                                                const DownloadProgressHandler& progressHandler,
                                                                const platform::CancellationToken& token) {
  const auto repoDir = repositoryFolder(directory);
  const auto root = repoDir / repoSubdirectory(language);
  const auto required = Names::requiredModels(precision, placement);
  // Packs with 24 transformer layers also get the speaker projection weight and the encoder
  // reprojection file.
  const bool deep = transformerLayers(language) == 24;
  const std::string label = raw(language) + " (" + precisionName(precision) + ")";
  // A complete cached pack is never re-downloaded. The other precision is removed,
  // bos_before_voice is topped up (a failure is a warning, not an error) and, for deep packs, the
  // extras follow.
  if (isReady(root, required)) {
    downloaderLogger().info("PocketTTS " + label + " models found in cache");
    removeUnusedFlowlmVariant(root, precision);
    try {
      ensureBosBeforeVoice(language, root, token);
    } catch (const std::exception& error) {
      if (token.isCancelled()) throw;
      downloaderLogger().warning("Failed to backfill bos_before_voice.bin for " + raw(language) + ": " + describe(error) +
                                 ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot "
                                 "voices are unaffected.");
    }
    if (deep) {
      ensureSpeakerProjWeight(language, root, token);
      tryEnsureEncoderRecoverPinv(repoDir, token);
    }
    return root;
  }
  downloaderLogger().info("Downloading PocketTTS " + label + " language pack from HuggingFace (" +
                          repoSubdirectory(language) + ")...");
  // The skip filter keeps source packages, unused compiled models and the "constants" folder out
  // of the download.
  ModelHub::downloadFolder(
      Repo::pocketTts, repoSubdirectory(language), repoDir, DownloadConfig::defaultConfig, progressHandler,
      [&required](const std::string& path) { return shouldSkipAsset(path, required); }, std::nullopt, token);
  removeUnusedFlowlmVariant(root, precision);
  // The aneState placement needs a state model that the download does not provide, so its absence
  // throws modelNotFound naming the expected path.
  if (placement == PocketTtsModelPlacement::aneState && !platform::FileSystem::exists(root / Names::pocketStateFile)) {
    throw PocketTTSError::modelNotFound(
        "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. Install the "
        "Trial 23 multifunction artifact (Corvel bench_pipeline_mlstate.py, pocket_flowlm_mf_state.mlmodelc) at " +
        (root / Names::pocketStateFile).string() + ".");
  }
  // A download that left a bundle unfinished is a failure, not a pack.
  const auto incomplete = ModelCache::incompleteFiles(root, required);
  // Any bundle still incomplete fails the call, with the names joined by ", ".
  if (!incomplete.empty()) {
    std::string names;
    for (const auto& name : incomplete) names += (names.empty() ? "" : ", ") + name;
    throw PocketTTSError::downloadFailed("PocketTTS " + raw(language) + " pack incomplete after download: " + names);
  }
  // After a fresh download only the reprojection file is fetched separately; the other single-file
  // top-ups run on a later call that finds the pack cached.
  if (deep) tryEnsureEncoderRecoverPinv(repoDir, token);
  return root;
}

std::filesystem::path PocketTtsResourceDownloader::ensureMimiEncoder(const Directory& directory,
                                                                     const platform::CancellationToken& token) {
  const auto repoDir = repositoryFolder(directory);
  const std::string name(Names::mimiEncoderFile);
  // The shared encoder sits at the repository root. A ready copy returns with no network use, and
  // a download that still leaves it incomplete throws downloadFailed.
  if (isReady(repoDir, {name})) {
    downloaderLogger().info("Mimi encoder found in cache");
    return repoDir / name;
  }
  platform::FileSystem::createDirectories(repoDir);
  downloaderLogger().info("Downloading Mimi encoder for voice cloning...");
  ModelHub::downloadFolder(Repo::pocketTts, name, repoDir, DownloadConfig::defaultConfig, nullptr, nullptr, std::nullopt,
                           token);
  if (isReady(repoDir, {name})) return repoDir / name;
  throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
}

// Any failure except cancellation yields nullopt instead of an exception, so callers can fall back
// to the shared encoder.
std::optional<std::filesystem::path> PocketTtsResourceDownloader::ensurePackMimiEncoder(
    PocketTtsLanguage language, const Directory& directory, const platform::CancellationToken& token) {
  try {
    const auto repoDir = repositoryFolder(directory);
    const std::string relative = repoSubdirectory(language) + "/" + std::string(Names::mimiEncoderV3File);
    const auto bundle = repoDir / relative;
    if (isReady(repoDir, {relative})) return bundle;
    platform::FileSystem::createDirectories(repoDir);
    downloaderLogger().info("Downloading per-language Mimi encoder for " + raw(language) + " voice cloning...");
    const auto download = [&] {
      ModelHub::downloadFolder(Repo::pocketTts, relative, repoDir, DownloadConfig::defaultConfig, nullptr, nullptr,
                               std::nullopt, token);
    };
    download();
    // If the resumed download left the bundle incomplete, it is deleted and fetched once more from
    // scratch, ignoring removal errors. A second failure gives nullopt.
    if (isReady(repoDir, {relative})) return bundle;
    downloaderLogger().warning("Per-language Mimi encoder bundle for " + raw(language) +
                               " is corrupt after resume; clearing and re-downloading once...");
    try {
      platform::FileSystem::removeAll(bundle);
    } catch (const std::exception&) {
    }
    download();
    if (isReady(repoDir, {relative})) return bundle;
    downloaderLogger().warning("Per-language Mimi encoder unavailable or incomplete for " + raw(language) +
                               "; falling back to the shared encoder + reprojection (#793).");
    return std::nullopt;
  } catch (const std::exception& error) {
    // Cancellation is recognized either from the exception itself or from the token.
    if (RetryPolicy::isCancellation(std::current_exception()) || token.isCancelled()) throw;
    downloaderLogger().warning("Failed to fetch per-language Mimi encoder for " + raw(language) + ": " +
                               describe(error) + ". Falling back to the shared encoder + reprojection (#793).");
    return std::nullopt;
  }
}

PocketTtsVoiceData PocketTtsResourceDownloader::ensureVoice(const std::string& voice, PocketTtsLanguage language,
                                                            const std::filesystem::path& languageRoot,
                                                            const platform::CancellationToken& token) {
  // Uses the loader's own cleaning, so the fetched path and the loaded path name the same file.
  const std::string clean = PocketTtsConstantsLoader::cleanVoiceName(voice);
  if (clean.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + voice);
  const auto file = languageRoot / "constants_bin" / (clean + std::string(PocketTtsConstants::Files::voiceExtension));
  const auto validate = voiceValidator(clean);
  if (platform::FileSystem::exists(file)) {
    // A damaged cached voice is fetched once more; offline, its load error stands.
    if (HFClient::offlineMode() || holdsValidFile(file, validate)) {
      return PocketTtsConstantsLoader::loadVoice(voice, languageRoot);
    }
    downloaderLogger().warning("Cached voice '" + clean + "' is damaged; fetching it again");
  }
  downloaderLogger().info("Downloading voice '" + clean + "' for " + raw(language) + " from HuggingFace (" + clean +
                          ".safetensors)...");
  // The voice validator runs on the fetched body before the file is written.
  fetchSingleFile(repoSubdirectory(language) + "/constants_bin/" + clean + ".safetensors",
                  clean + " voice prompt (" + raw(language) + ")", file, validate, token);
  // Size is logged in whole KiB by integer division, and as 0 when the size cannot be read.
  downloaderLogger().info("Downloaded voice '" + clean + "' (" + std::to_string(fileSize(file).value_or(0) / 1024) +
                          " KB)");
  // loadVoice cleans `voice` again and reads the file just checked or written.
  return PocketTtsConstantsLoader::loadVoice(voice, languageRoot);
}

}  // namespace quenvox::pockettts
