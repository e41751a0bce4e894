#pragma once

// The FSMN detector's two loaded models, a preprocessor (audio to 10 ms feature frames) and a
// scorer (frames to silence probabilities), looked up by role; read-only and shareable. The
// static operations find, fetch and load them from the model cache.

#include <array>
#include <filesystem>
#include <memory>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/VAD/Fsmn/FsmnVadConstants.hpp"

namespace quenvox {

class FsmnVadModels {
 public:
  using Role = FsmnVadModelRole;

  // Throws std::invalid_argument for a null model.
  FsmnVadModels(std::shared_ptr<platform::MLModel> preprocessor, std::shared_ptr<platform::MLModel> scorer);

  const platform::MLModel& model(Role role) const { return *models_[static_cast<std::size_t>(role)]; }
  const std::shared_ptr<platform::MLModel>& preprocessor() const { return models_[0]; }
  const std::shared_ptr<platform::MLModel>& scorer() const { return models_[1]; }

  // The cache folder "fsmn-vad" under the models root ("Quenvox/Models" in the application
  // support folder; in the temporary folder when there is none). Returns it at once when both
  // bundles are ready there; otherwise (and always with `force`, which deletes the folder
  // first) fetches the repository through the model hub. Throws the hub's errors; in offline
  // mode a fetch is refused.
  static std::filesystem::path download(bool force = false, const DownloadProgressHandler& progressHandler = nullptr);
  // Loads both bundles from a folder: the preprocessor on the CPU only, the scorer on the CPU
  // and Neural Engine. Throws ASRError::processingFailed for a missing bundle, and the
  // runtime's errors.
  static FsmnVadModels load(const std::filesystem::path& folder);
  // Whether both compiled bundles in the folder are ready: each a folder holding its data file
  // and no partial download, so a bundle left damaged by an interrupted fetch is fetched again.
  static bool modelsExist(const std::filesystem::path& folder);
  // download() then load(); a cached copy that fails to load is deleted and fetched once more
  // (never in offline mode).
  static FsmnVadModels downloadAndLoad(const DownloadProgressHandler& progressHandler = nullptr);

 private:
  std::array<std::shared_ptr<platform::MLModel>, 2> models_;
};

}  // namespace quenvox
