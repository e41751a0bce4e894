#pragma once

// The StyleTTS2 family's loaded bundles: the eight default stages, loaded together with a
// placement fixed per stage, and the bert and sampler buckets of 64, 128 and 256 tokens,
// fetched and loaded the first time a text needs them and kept until unload(). The caller's
// compute units only choose between that placement and the CPU alone. Thread-safe; loads and
// downloads run outside the store's lock, so two first requests for one bucket may both load
// it (the later one is kept, both callers get a working model).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

class StyleTTS2ModelStore {
 public:
  using Model = std::shared_ptr<platform::MLModel>;

  // `directory` replaces the default base of the family's folder. Loads nothing.
  StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, platform::MLComputeUnits computeUnits);

  // Ensures the default bundles on disk and loads all eight, unless the text encoder is
  // loaded. Throws StyleTTS2Error (downloadFailed, modelFileNotFound, corruptedModel) or the
  // file system's error; bundles loaded before a failure stay.
  void loadIfNeeded();

  // Each stage's loaded model; StyleTTS2Error::notInitialized when it is not loaded.
  Model textEncoder() const;
  Model bert() const;
  Model refEncoder() const;
  Model fusedDiffusionSampler() const;
  Model durationPredictor() const;
  Model fusedF0nHarSource() const;
  Model decoderPre() const;
  Model decoderUpsample() const;

  // The default model up to 57 tokens, else the model of the smallest bucket that holds the
  // count, fetched and loaded on first need.
  Model bertModel(std::int64_t tokenCount);
  Model samplerModel(std::int64_t tokenCount);

  // The smallest of 64, 128, 256 that holds the count; StyleTTS2Error::noBucketAvailable above.
  static int resolveBucket(std::int64_t tokenCount);
  std::filesystem::path repoDir() const;

  // The compute units a bundle of the family is loaded with under the caller's choice.
  static platform::MLComputeUnits placement(const std::string& fileName, platform::MLComputeUnits callerUnits);

  void unload();

 private:
  enum class Stage { textEncoder, bert, refEncoder, sampler, durationPredictor, f0nHarSource, decoderPre, decoderUpsample };
  static constexpr int stageCount = 8;

  Model stage(Stage which) const;
  Model bucketModel(std::int64_t tokenCount, bool sampler);
  Model loadBundle(const std::filesystem::path& folder, const std::string& fileName) const;

  AppLogger logger_;
  std::optional<std::filesystem::path> directory_;
  platform::MLComputeUnits computeUnits_;

  mutable std::mutex lock_;
  Model stages_[stageCount];
  std::map<int, Model> bucketBertModels_;
  std::map<int, Model> bucketSamplerModels_;
  std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace quenvox
