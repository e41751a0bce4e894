#pragma once

// The loaded offline Sortformer network with its two reusable, aligned inputs: one window of
// mel features, band-major [1, 128, 3072], and its valid length. Copies share the model and
// the arrays, so calls on one value and its copies must not overlap.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

class OfflineSortformerModels {
 public:
  // Allocates the two arrays; DiarizerError::memoryAllocationFailed passes through.
  OfflineSortformerModels(const OfflineSortformerConfig& config, std::shared_ptr<platform::MLModel> main,
                          double compilationDuration);

  // A ".mlmodelc" bundle loads as it is; anything else is compiled first.
  static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                      platform::MLComputeUnits computeUnits);
  static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                     const std::optional<std::filesystem::path>& cacheDirectory,
                                                     platform::MLComputeUnits computeUnits,
                                                     const DownloadProgressHandler& progressHandler = nullptr,
                                                     const platform::CancellationToken& cancellation = {});

  // One window: `validMelFrames` time-major mel frames (128 values each), cut to the window
  // and zero-filled behind. Returns the network's speaker probabilities, numSpeakers per
  // output frame. Throws SortformerError::inferenceFailed without "speaker_preds",
  // invalidState when the features hold fewer frames than said.
  std::vector<float> runOffline(std::span<const float> melTimeMajor, std::int64_t validMelFrames) const;

  const std::shared_ptr<platform::MLModel>& mainModel() const { return mainModel_; }
  double compilationDuration() const { return compilationDuration_; }
  const OfflineSortformerConfig& config() const { return config_; }

 private:
  std::shared_ptr<platform::MLModel> mainModel_;
  double compilationDuration_;
  OfflineSortformerConfig config_;
  std::shared_ptr<platform::MLMultiArray> melArray_;
  std::shared_ptr<platform::MLMultiArray> melLengthArray_;
};

}  // namespace quenvox
