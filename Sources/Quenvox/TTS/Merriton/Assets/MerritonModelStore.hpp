#pragma once

// One Merriton variant's loaded bundles: the encoder, loaded by loadIfNeeded(), and the
// synthesizer buckets, each loaded the first time a chunk needs it and kept until unload().
// Thread-safe; bucket loads run under the store's lock, so a bucket is loaded at most once.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/Merriton/MerritonConstants.hpp"

namespace quenvox {

class MerritonModelStore {
 public:
  using Model = std::shared_ptr<platform::MLModel>;

  MerritonModelStore(MerritonVariant variant, std::optional<std::filesystem::path> directory,
                     platform::MLComputeUnits computeUnits);

  // Ensures the variant's files and loads the encoder once. Throws MerritonError
  // (downloadFailed, modelFileNotFound, corruptedModel) or the file system's error.
  void loadIfNeeded();
  // MerritonError::notInitialized when no encoder is loaded.
  Model encoder() const;
  // The synthesizer of the smallest bucket that holds `frames` frames, with that bucket.
  // MerritonError::durationOverflow above 2048 frames (checked first), notInitialized before
  // loadIfNeeded(), or the bundle's load error.
  std::pair<Model, int> synthesizer(std::int64_t frames);
  void unload();

  MerritonVariant variant() const { return variant_; }

 private:
  Model loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const;

  AppLogger logger_;
  MerritonVariant variant_;
  std::optional<std::filesystem::path> directory_;
  platform::MLComputeUnits computeUnits_;

  mutable std::mutex lock_;
  Model encoderModel_;
  std::map<int, Model> bucketModels_;
  std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace quenvox
