#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Core/Environment.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {

// The online diarizer's loaded models, the segmentation and the embedding model, with the
// seconds it took to obtain them. Read-only and shareable.
class DiarizerModels {
 public:
  // The hub's loading of a repository's bundles (download when missing, one purge-and-retry
  // recovery); tests put a scripted one in its place.
  using HubLoader = std::function<ModelHub::LoadedModels(
      Repo, const std::vector<std::string>&, const std::filesystem::path&, platform::MLComputeUnits,
      const std::optional<std::string>&, const DownloadConfig&, const DownloadProgressHandler&,
      const platform::CancellationToken&)>;

  const std::shared_ptr<platform::MLModel>& segmentationModel() const { return segmentationModel_; }
  const std::shared_ptr<platform::MLModel>& embeddingModel() const { return embeddingModel_; }
  double compilationDuration() const { return compilationDuration_; }

  // "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc".
  static const std::set<std::string>& requiredModelNames();
  // The repository's cache folder "speaker-diarization" under the package's model root.
  static std::filesystem::path defaultModelsDirectory();
  // All compute units, or CPU and Neural Engine only when the environment has "CI"; low
  // precision accumulation on the GPU allowed.
  static platform::MLModelConfiguration defaultConfiguration(
      const platform::Environment& environment = platform::processVariable);

  // Loads both bundles from the cache, downloading what is missing, with the hub's one
  // recovery from a damaged cache (none in offline mode, for a cancellation or a transient
  // network failure). The hub works under the folder's parent, in its own cache folder
  // "speaker-diarization". Only the configuration's compute units are passed on. A hub result
  // lacking a bundle is DiarizerError::modelDownloadFailed; the hub's errors pass unchanged.
  static DiarizerModels download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                 const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                 const DownloadProgressHandler& progressHandler = nullptr,
                                 const platform::CancellationToken& token = {},
                                 const HubLoader& hubLoader = ModelHub::loadModels);
  // The same operation: cached bundles are never fetched again.
  static DiarizerModels downloadIfNeeded(const std::optional<std::filesystem::path>& to = std::nullopt,
                                         const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                         const DownloadProgressHandler& progressHandler = nullptr,
                                         const platform::CancellationToken& token = {}) {
    return download(to, configuration, progressHandler, token);
  }
  static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                             const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                             const DownloadProgressHandler& progressHandler = nullptr,
                             const platform::CancellationToken& token = {}) {
    return download(from.value_or(defaultModelsDirectory()), configuration, progressHandler, token);
  }
  // Both bundles from their own locations with the whole configuration, without the hub;
  // loading errors pass unchanged.
  static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                             const std::filesystem::path& localEmbeddingModel,
                             const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt);

 private:
  DiarizerModels(std::shared_ptr<platform::MLModel> segmentationModel, std::shared_ptr<platform::MLModel> embeddingModel,
                 double compilationDuration)
      : segmentationModel_(std::move(segmentationModel)),
        embeddingModel_(std::move(embeddingModel)),
        compilationDuration_(compilationDuration) {}

  std::shared_ptr<platform::MLModel> segmentationModel_;
  std::shared_ptr<platform::MLModel> embeddingModel_;
  double compilationDuration_ = 0;
};

}  // namespace quenvox
