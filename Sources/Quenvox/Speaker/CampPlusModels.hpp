#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

// The two compiled models of the CAM++ speaker embedder: a preprocessor (waveform to acoustic
// features, on the CPU) and the embedding network (CPU and GPU).
struct CampPlusModels {
  std::shared_ptr<const platform::MLModel> preprocessor;
  std::shared_ptr<const platform::MLModel> model;

  // download(false) then load(); a folder judged ready whose load fails is deleted and fetched
  // once more (never in offline mode).
  static CampPlusModels downloadAndLoad(const DownloadProgressHandler& progressHandler = nullptr,
                                        const platform::CancellationToken& token = {});
  // The model folder ("campplus" in the models root), fetched unless ready; `force` removes it
  // first. Throws the hub's errors.
  static std::filesystem::path download(bool force = false, const DownloadProgressHandler& progressHandler = nullptr,
                                        const platform::CancellationToken& token = {});
  // Loads both bundles (compiling a ".mlpackage" where no ".mlmodelc" stands). Throws
  // ASRError::processingFailed for a missing model, and the runtime's errors.
  static CampPlusModels load(const std::filesystem::path& folder);
  // Both compiled bundles ready by the cache's rule: a folder holding its model data and no
  // broken-off download.
  static bool modelsExist(const std::filesystem::path& folder);
  // The package's models root: its application-support folder, or the temporary folder.
  static std::filesystem::path modelsRootDirectory();
};

}  // namespace quenvox
