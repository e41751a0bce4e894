#pragma once

// A loaded LS-EEND bundle with the description it carries of itself. One prediction runs at a
// time: diarizers that share a model take turns on its lock.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

class LSEENDModel {
 public:
  // Loads the compiled bundle and reads its "config" metadata. Throws the runtime's error,
  // LSEENDError::initializationFailed when there is no "config" text ("No `config` found in
  // model metadata") or its values cannot size a model, and platform::JSONError for a text
  // that is not the record.
  LSEENDModel(const std::filesystem::path& modelURL, platform::MLComputeUnits computeUnits);
  virtual ~LSEENDModel() = default;
  LSEENDModel(const LSEENDModel&) = delete;
  LSEENDModel& operator=(const LSEENDModel&) = delete;

  // The bundle of a variant and step from the model cache ("<root>/<repository folder>/
  // <sub-path>/<step>/<name>.mlmodelc"), downloaded first when it is not ready there. The
  // explicit cache folder replaces the default root; `progressHandler` is accepted but the
  // download reports no progress through it.
  static std::shared_ptr<LSEENDModel> loadFromHuggingFace(
      ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
      const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
      platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuOnly,
      const DownloadProgressHandler& progressHandler = nullptr);

  // Runs one call on the input (its state advances in place) and returns the probabilities of
  // its frames after the warm-up ones, maxSpeakers per frame, frame-major. Throws the runtime's
  // error, or LSEENDError::inferenceFailed for probabilities whose innermost stride is not 1.
  virtual std::vector<float> predict(LSEENDInput& input);

  const LSEENDMetadata& metadata() const { return metadata_; }
  const std::shared_ptr<platform::MLModel>& model() const { return model_; }

 private:
  std::shared_ptr<platform::MLModel> model_;
  LSEENDMetadata metadata_;
  std::mutex lock_;
};

}  // namespace quenvox
