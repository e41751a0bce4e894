/*
 * Loads an LS-EEND bundle and runs it. The constructor loads through the platform runtime and then
 * decodes and validates the "config" metadata, so a model object exists only with metadata that
 * passed validate. loadFromHuggingFace resolves the cache path, downloads the bundle when its
 * files are incomplete, checks again and then constructs the model. predict runs one call under
 * the lock and copies the post-warm-up rows out of the bound probability array, following its row
 * stride.
 */
#include "Quenvox/Diarizer/LS-EEND/LSEENDModel.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "Quenvox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDTable.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;

// A function-local static: the logger is built once, on first use.
const AppLogger& modelLogger() {
  static const AppLogger logger("LS-EEND Model");
  return logger;
}

std::shared_ptr<platform::MLModel> loadBundle(const fs::path& modelURL, platform::MLComputeUnits computeUnits) {
  return platform::MLModel::load(modelURL, platform::MLModelConfiguration{.computeUnits = computeUnits});
}

LSEENDMetadata metadataOf(const platform::MLModel& model) {
  const auto& entries = model.modelDescription().creatorDefinedMetadata;
  // When entries is absent, a value-initialised iterator is produced but never compared, because
  // the check below tests !entries first.
  const auto config = entries ? entries->find(std::string(LSEENDTable::configMetadataKey)) : decltype(entries->end()){};
  if (!entries || config == entries->end()) {
    throw LSEENDError::initializationFailed("No `config` found in model metadata");
  }
  // decode throws platform::JSONError for a malformed text; validate throws initializationFailed
  // for values that cannot size a model.
  auto metadata = LSEENDMetadata::decode(config->second);
  metadata.validate();
  return metadata;
}

}  // namespace

LSEENDModel::LSEENDModel(const fs::path& modelURL, platform::MLComputeUnits computeUnits)
    : model_(loadBundle(modelURL, computeUnits)), metadata_(metadataOf(*model_)) {}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              platform::MLComputeUnits computeUnits,
                                                              const DownloadProgressHandler&) {
  const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  // create_directories does not fail when the folder already exists.
  fs::create_directories(base);
  const Repo repo = ModelNames::LSEEND::repo(variant);
  const fs::path repoFolder = base / folderName(repo);
  const std::string bundleName = ModelNames::LSEEND::fileName(variant, stepSize);
  const auto sub = subPath(repo);
  // The bundle path inside the repository folder, prefixed by the repository's sub-path when there
  // is one.
  const std::string relative = sub ? std::string(*sub) + "/" + bundleName : bundleName;
  const fs::path location = repoFolder / relative;

  // A bundle counts as there only when complete, so one broken off is fetched again.
  if (!ModelCache::incompleteFiles(repoFolder, {relative}).empty()) {
    modelLogger().info("Models not found in cache at " + location.string() + "; downloading " + relative + "\u2026");
    const DownloadConfig limits{.timeout = 1800, .minStallBytes = 1048576, .stallWindow = 120, .maxConcurrentFiles = 4};
    ModelHub::downloadFolder(repo, relative, repoFolder, limits, nullptr, nullptr, std::nullopt);
  }
  // The download prepares the folder itself: an empty one is no bundle either.
  if (!ModelCache::incompleteFiles(repoFolder, {relative}).empty()) {
    throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + location.string() +
                                            ". Expected HF path: " + bundleName);
  }
  return std::make_shared<LSEENDModel>(location, computeUnits);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) {
  // The lock also covers the copy below, so another prediction cannot overwrite the outputs midway
  // through reading them.
  const std::lock_guard guard(lock_);
  model_->prediction(input, input.predictionOptions());
  const std::int64_t chunkSize = metadata_.chunkSize, speakers = metadata_.maxSpeakers;
  // A negative warm-up counts as 0; a warm-up at or above chunkSize leaves no valid frames.
  const std::int64_t warmup = std::clamp<std::int64_t>(input.warmupFrames, 0, chunkSize);
  const std::int64_t valid = chunkSize - warmup;
  // No valid frames or no speakers gives an empty result, not an error.
  if (valid < 1 || speakers < 1) return {};
  const auto& probs = *input.outputProbs();
  const auto& strides = probs.strides();
  // copy_n reads each frame's speakers as consecutive floats, which holds only with an innermost
  // stride of 1.
  if (strides.empty() || strides.back() != 1) {
    throw LSEENDError::inferenceFailed(fmt::format("Probs innermost stride must be 1. CoreML model produced strides: [{}].",
                                                  fmt::join(strides, ", ")));
  }
  // Rows may be padded: with 4 speakers and rows padded to 16, frame f is read from (warmup + f) *
  // 16.
  const std::int64_t rowStride = strides.size() >= 2 ? strides[strides.size() - 2] : speakers;
  std::vector<float> result(static_cast<std::size_t>(valid * speakers));
  const auto* rows = static_cast<const float*>(probs.dataPointer());
  for (std::int64_t f = 0; f < valid; ++f) {
    // The result is packed without padding, at speakers floats per frame.
    std::copy_n(rows + (warmup + f) * rowStride, speakers, result.begin() + f * speakers);
  }
  return result;
}

}  // namespace quenvox
