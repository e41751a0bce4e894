/*
 * Loads the offline Sortformer network and runs it on one window at a time. A local path is loaded
 * as is if it is a compiled bundle; otherwise it is compiled first and the compiler's folder is
 * removed afterwards. Alternatively the bundle comes from the model hub, and either way the load
 * time is recorded. Each instance allocates one mel input [1, 128, 3072] and one length input
 * once. runOffline refills both on every call, so calls on one instance must not overlap; the
 * diarizer holds its lock around them.
 */
#include "Quenvox/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerError.hpp"
#include "Quenvox/Shared/ANEMemoryOptimizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using platform::MLMultiArrayDataType;

const AppLogger& offlineModelsLogger() {
  // Built once on first use and shared by every load.
  static const AppLogger shared("OfflineSortformerModels");
  return shared;
}

double offlineSecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerConfig& config,
                                                 std::shared_ptr<platform::MLModel> main, double compilationDuration)
    : mainModel_(std::move(main)), compilationDuration_(compilationDuration), config_(config) {
  ANEMemoryOptimizer optimizer;
  // Allocated once here and refilled by every runOffline call.
  melArray_ = optimizer.createAlignedArray({1, OfflineSortformerConfig::melFeatures, OfflineSortformerConfig::windowMelFrames()},
                                           MLMultiArrayDataType::float32);
  melLengthArray_ = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config, const fs::path& modelPath,
                                                      platform::MLComputeUnits computeUnits) {
  const auto start = std::chrono::steady_clock::now();
  // Only a ".mlmodelc" path counts as compiled; anything else is compiled first.
  const bool compiled = modelPath.extension() == ".mlmodelc";
  const fs::path bundle = compiled ? modelPath : platform::MLModel::compileModel(modelPath);
  const auto removeCopy = [&] {
    // Deletes the whole parent folder, and only for a compiled copy made at another path.
    if (compiled || bundle == modelPath) return;
    std::error_code ignored;
    fs::remove_all(bundle.parent_path(), ignored);  // the compiler's temporary folder
  };
  std::shared_ptr<platform::MLModel> model;
  try {
    model = platform::MLModel::load(bundle, MLModelConfigurationUtils::defaultConfiguration(computeUnits));
  } catch (...) {
    removeCopy();
    throw;
  }
  removeCopy();
  // The recorded duration includes compilation.
  const double duration = offlineSecondsSince(start);
  offlineModelsLogger().info(fmt::format("Loaded offline Sortformer model in {:.2f}s (computeUnits={})", duration,
                                         static_cast<int>(computeUnits)));
  return OfflineSortformerModels(config, std::move(model), duration);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                                     const std::optional<fs::path>& cacheDirectory,
                                                                     platform::MLComputeUnits computeUnits,
                                                                     const DownloadProgressHandler& progressHandler,
                                                                     const platform::CancellationToken& cancellation) {
  const auto start = std::chrono::steady_clock::now();
  const fs::path directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
  offlineModelsLogger().info("Downloading offline Sortformer model: " + bundle + "...");
  // Requests the single bundle for the configured precision.
  auto models = ModelHub::loadModels(Repo::sortformer, {bundle}, directory, computeUnits, bundle,
                                     DownloadConfig::defaultConfig, progressHandler, cancellation);
  const auto found = models.find(bundle);
  // A missing entry and a null model both count as failure.
  if (found == models.end() || !found->second) {
    throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
  }
  const double duration = offlineSecondsSince(start);
  offlineModelsLogger().info(fmt::format("Offline Sortformer model loaded from HuggingFace in {:.2f}s", duration));
  return OfflineSortformerModels(config, found->second, duration);
}

std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       std::int64_t validMelFrames) const {
  constexpr std::int64_t window = OfflineSortformerConfig::windowMelFrames();
  constexpr std::int64_t bands = OfflineSortformerConfig::melFeatures;
  // Negative counts become 0 and longer ones are capped at the window: 5000 becomes 3072.
  const std::int64_t n = std::clamp<std::int64_t>(validMelFrames, 0, window);
  // Only n × 128 values are needed; any beyond that are ignored.
  if (static_cast<std::int64_t>(melTimeMajor.size()) < n * bands) {
    throw SortformerError::invalidState(fmt::format("{} mel values for {} frames", melTimeMajor.size(), n));
  }
  // Band-major: the window's frames of one band are adjacent (strides honoured).
  auto* data = static_cast<float*>(melArray_->dataPointer()) + melArray_->originOffset();
  const auto& strides = melArray_->strides();
  const std::int64_t bandStride = strides[1];
  const std::int64_t frameStride = strides[2];
  for (std::int64_t f = 0; f < bands; ++f) {
    float* row = data + f * bandStride;
    // Transposes from time-major: band 5 of frame 2 is read from index 2 × 128 + 5 = 261.
    for (std::int64_t t = 0; t < n; ++t) row[t * frameStride] = melTimeMajor[static_cast<std::size_t>(t * bands + f)];
    // The input array is reused, so frames past n are zeroed each call; otherwise a longer earlier
    // window's values would remain.
    for (std::int64_t t = n; t < window; ++t) row[t * frameStride] = 0.0f;
  }
  // Tells the network how many of the 3072 frames are real.
  melLengthArray_->setValue(0, static_cast<double>(n));

  const platform::MLDictionaryFeatureProvider inputs({{"mel", platform::MLFeatureValue(melArray_)},
                                                      {"mel_length", platform::MLFeatureValue(melLengthArray_)}});
  const auto outputs = mainModel_->prediction(inputs);
  const auto value = outputs->featureValue("speaker_preds");
  const auto preds = value ? value->multiArrayValue() : nullptr;
  // An array of any other type is rejected the same way as a missing one.
  if (!preds || preds->dataType() != MLMultiArrayDataType::float32) {
    throw SortformerError::inferenceFailed("Missing speaker_preds");
  }
  // Every element is copied; the caller checks there are enough for its frames.
  std::vector<float> result(static_cast<std::size_t>(preds->count()));
  if (result.empty()) return result;
  // Contiguous data is copied in one block from its origin offset. Otherwise the values are read
  // one by one in flat index order.
  if (preds->isContiguous()) {
    std::memcpy(result.data(), static_cast<const float*>(preds->dataPointer()) + preds->originOffset(),
                result.size() * sizeof(float));
  } else {
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = static_cast<float>(preds->value(static_cast<std::int64_t>(i)));
  }
  return result;
}

}  // namespace quenvox
