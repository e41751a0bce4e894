// Loading a Nemotron 3 model set from a folder or from the model cache, with the side-file
// checks, package compilation and the weights-version marker of the cache folder.

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <set>

#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/NeuralRuntime/TemporaryCompiledModel.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Table.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox::nemotron3 {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::Nemotron3;
using Clock = std::chrono::steady_clock;

// Built on first use and shared by every loading step below, so all their messages carry the same
// "Nemotron3Models" tag.
const AppLogger& loadingLogger() {
  static const AppLogger logger("Nemotron3Models");
  return logger;
}

// The little-endian float32 values of `bytes` (at least `count` of them), refusing values that
// are not finite.
std::vector<float> floatsOf(std::string_view bytes, std::size_t count, std::string_view file) {
  // Copies `count` x 4 raw bytes, so the caller must already have checked that `bytes` is long
  // enough. Both callers compare the size first.
  std::vector<float> values(count);
  std::memcpy(values.data(), bytes.data(), count * sizeof(float));
  // A single NaN or infinity anywhere rejects the whole file. No value is clamped or skipped.
  for (const float value : values) {
    if (!std::isfinite(value)) throw Nemotron3Error::modelLoadFailed(std::string(file) + " holds a non-finite value");
  }
  return values;
}

// Trims only at the ends. For example, "  v3\n" becomes "v3", and text that is all whitespace
// gives an empty string.
std::string trimmed(const std::string& text) {
  constexpr const char* space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Uses the error_code overloads, so a missing path, a directory, or a failing stat gives nullopt
// instead of throwing. A present but empty file still counts, with size 0.
std::optional<std::uintmax_t> regularFileSize(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  const auto size = fs::file_size(file, error);
  if (error) return std::nullopt;
  return size;
}

// The size is measured in whole floats, rounding down. With 512 dimensions, a 2048-byte or a
// 2051-byte file passes, and a 2052-byte file is refused. A missing file leaves `size` empty, so
// it reaches the "Missing" error below, not the count error.
std::vector<float> readSilenceEmbedding(const fs::path& assets, int dimensions) {
  const fs::path file = assets / names::silenceEmbeddingFile;
  const auto size = regularFileSize(file);
  // The size is checked before anything is read or sized by it.
  if (size && *size / 4 != static_cast<std::uintmax_t>(dimensions)) {
    throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(*size / 4) +
                                          " floats, expected " + std::to_string(dimensions));
  }
  // Read within the size just checked, so a file swapped meanwhile cannot be any larger.
  const auto bytes = size ? platform::FileContents::read(file, *size) : std::nullopt;
  // Also reached when the read itself fails after the size check passed. `parseSilenceEmbedding`
  // then checks the bytes actually read a second time.
  if (!bytes) throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + assets.string());
  return Nemotron3Models::parseSilenceEmbedding(*bytes, dimensions);
}

// The file is read only when its size equals `projectionFileBytes` exactly. A missing file, a
// wrong size, or a failed read all end in the same error. A non-finite value throws from
// `floatsOf` with its own message instead.
std::vector<float> readProjection(const fs::path& assets) {
  const fs::path file = assets / names::preEncodeProjectionFile;
  const auto size = regularFileSize(file);
  const auto bytes = size == Nemotron3Table::projectionFileBytes
                         ? platform::FileContents::read(file, Nemotron3Table::projectionFileBytes)
                         : std::nullopt;
  auto projection = bytes ? Nemotron3Models::parsePreEncodeProjection(*bytes) : std::nullopt;
  if (!projection) {
    throw Nemotron3Error::modelLoadFailed("Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " +
                                          assets.string());
  }
  return std::move(*projection);
}

// `modelURL` is loaded as it stands when it exists. Otherwise the sibling with its extension
// swapped is tried, so "X.mlmodelc" falls back to "X.mlpackage". A filesystem error counts as "not
// found".
std::shared_ptr<platform::MLModel> loadBundle(const fs::path& modelURL, const std::string& modelFileName,
                                              platform::MLComputeUnits computeUnits) {
  const platform::MLModelConfiguration configuration{.computeUnits = computeUnits};
  std::error_code error;
  if (fs::exists(modelURL, error)) return platform::MLModel::load(modelURL, configuration);
  fs::path package = modelURL;
  package.replace_extension("mlpackage");
  if (!fs::exists(package, error)) {
    throw Nemotron3Error::modelLoadFailed("Neither " + modelFileName + " nor its .mlpackage found at " +
                                          modelURL.parent_path().string());
  }
  // Compiled on every load; the compiled copy is temporary.
  const platform::TemporaryCompiledModel compiled(package);
  return platform::MLModel::load(compiled.path(), configuration);
}

}  // namespace

// Rejects a negative `dimensions` before the cast, so the cast to size_t cannot wrap. Bytes left
// over after the last whole float are not counted.
std::vector<float> Nemotron3Models::parseSilenceEmbedding(std::string_view bytes, int dimensions) {
  if (dimensions < 0 || bytes.size() / 4 != static_cast<std::size_t>(dimensions)) {
    throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(bytes.size() / 4) +
                                          " floats, expected " + std::to_string(dimensions));
  }
  return floatsOf(bytes, static_cast<std::size_t>(dimensions), names::silenceEmbeddingFile);
}

// A wrong length yields nullopt rather than throwing, which lets `readProjection` report its own
// message. Non-finite contents still throw.
std::optional<std::vector<float>> Nemotron3Models::parsePreEncodeProjection(std::string_view bytes) {
  if (bytes.size() != Nemotron3Table::projectionFileBytes) return std::nullopt;
  return floatsOf(bytes, Nemotron3Table::projectionFileBytes / sizeof(float), names::preEncodeProjectionFile);
}

// The measured time covers loading or compiling the bundle and reading the side files. It becomes
// the set's `compilationDuration`. A monolithic configuration never touches the projection file
// and keeps nullopt.
Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& modelURL,
                                      const fs::path& assetsDirectory, platform::MLComputeUnits computeUnits) {
  const auto start = Clock::now();
  auto model = loadBundle(modelURL, config.modelFileName, computeUnits);
  auto silence = readSilenceEmbedding(assetsDirectory, config.preEncoderDims);
  std::optional<std::vector<float>> projection;
  if (config.splitGraph) projection = readProjection(assetsDirectory);
  const double duration = std::chrono::duration<double>(Clock::now() - start).count();
  loadingLogger().info(fmt::format("Loaded Nemotron 3 diarization model in {:.2f}s", duration));
  return Nemotron3Models(config, std::move(model), std::move(silence), std::move(projection), duration);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      platform::MLComputeUnits computeUnits) {
  // The bundle and its side files are expected in the same folder.
  return load(config, directory / config.modelFileName, directory, computeUnits);
}

// A folder with no marker, an unreadable marker, or a marker naming another version is deleted
// whole. This is also how leftovers of an interrupted download, which never got a marker, are
// cleared. Trimming makes the trailing newline written by `loadFromHuggingFace` compare equal.
void Nemotron3Models::discardStaleCache(const fs::path& folder) {
  std::error_code error;
  if (!fs::exists(folder, error)) return;
  const auto marker =
      platform::FileContents::read(folder / names::weightsVersionFile, Nemotron3Table::weightsVersionFileMaxBytes);
  const auto found = marker ? std::optional(trimmed(*marker)) : std::nullopt;
  if (found == names::weightsVersion) return;
  loadingLogger().info("Cached Nemotron 3 models are from " + found.value_or("an earlier release") +
                       "; replacing with " + std::string(names::weightsVersion) + ".");
  fs::remove_all(folder);  // a failed removal throws
}

// Steps run in this order: purge a stale folder, fetch an incomplete bundle, fetch missing side
// files, load, then write the marker. The marker must come last, because `discardStaleCache`
// treats a folder without it as stale.
Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<fs::path>& cacheDirectory,
                                                     platform::MLComputeUnits computeUnits,
                                                     const DownloadProgressHandler& progressHandler) {
  constexpr Repo repo = Repo::nemotron3Diarization;
  const fs::path root = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  const fs::path folder = root / folderName(repo);
  const std::string bundle = config.hubSubdirectory() + "/" + config.modelFileName;
  discardStaleCache(folder);

  // A bundle counts as present only when complete: an interrupted download is fetched again.
  if (!ModelCache::incompleteFiles(folder, {bundle}).empty()) {
    loadingLogger().info("Downloading " + bundle + " from " + remotePath(repo) + "...");
    ModelHub::downloadFolder(repo, bundle, folder, DownloadConfig::defaultConfig, progressHandler);
  }
  std::set<std::string> missing;
  std::vector<std::string> required{std::string(names::silenceEmbeddingFile)};
  if (config.splitGraph) required.emplace_back(names::preEncodeProjectionFile);
  for (const auto& name : required) {
    // Presence is all that is checked here. A side file of the wrong size is left in place, and it
    // fails later in `load`.
    if (!regularFileSize(folder / name)) missing.insert(name);
  }
  if (!missing.empty()) {
    // Takes the repository root with a predicate that is false exactly for the missing side-file
    // names and true for every other path. No progress handler is passed, so only the bundle
    // download reports progress.
    ModelHub::downloadFolder(repo, "", folder, DownloadConfig::defaultConfig, nullptr,
                             [&missing](const std::string& path) { return !missing.contains(path); });
  }

  auto models = load(config, folder / bundle, folder, computeUnits);
  // Only a complete load marks the folder current, so a folder left by a failed or broken-off
  // download is purged and fetched again next time.
  try {
    // A failed marker write is swallowed and the loaded models are still returned. The next call
    // then finds no marker, deletes the folder and downloads everything again.
    platform::AtomicFile::write(folder / names::weightsVersionFile, std::string(names::weightsVersion) + "\n");
  } catch (const std::exception&) {
  }
  return models;
}

}  // namespace quenvox::nemotron3
