#pragma once

// The loaded Supertonic-3 models and configuration, shared by the synthesizer and the manager.
// Fixed-size vector estimators load per latent-length bucket on first need and stay until
// unload(). Every operation may be called from several threads.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3Config.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3Voice.hpp"

namespace quenvox {

class Supertonic3ModelStore {
 public:
  struct VectorEstimatorChoice {
    std::shared_ptr<platform::MLModel> model;
    int paddedLength = 0;  // frames the model takes: the latent's own for flexible models, else the bucket
  };

  Supertonic3ModelStore(std::optional<std::filesystem::path> directory, platform::MLComputeUnits computeUnits,
                        Supertonic3VectorEstimator vectorEstimator);

  // Makes sure the files are present, reads "tts.json" (a missing, malformed or out-of-range
  // file keeps the defaults, the last two with a warning) and loads the models. Throws
  // Supertonic3Error: downloadFailed, modelFileNotFound, corruptedModel.
  void loadIfNeeded();

  // Each throws Supertonic3Error::notInitialized when not loaded.
  std::shared_ptr<platform::MLModel> textEncoder() const;
  std::shared_ptr<platform::MLModel> durationPredictor() const;
  std::shared_ptr<platform::MLModel> vocoder() const;
  // For fixed-size variants the smallest of 128, 256 and 512 frames that holds the latent;
  // longer latents fail with inferenceFailed.
  VectorEstimatorChoice vectorEstimator(int latentLength);
  std::filesystem::path repoDir() const;
  std::filesystem::path unicodeIndexerURL() const;
  Supertonic3Config config() const;

  void unload();

 private:
  std::shared_ptr<platform::MLModel> loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                               const platform::MLModelConfiguration& configuration) const;
  platform::MLComputeUnits vectorEstimatorUnits() const;

  AppLogger logger_{"Supertonic3ModelStore"};
  const std::optional<std::filesystem::path> directory_;
  const platform::MLComputeUnits computeUnits_;
  const Supertonic3VectorEstimator veOption_;

  mutable std::mutex lock_;
  std::optional<std::filesystem::path> repoDirectory_;
  std::shared_ptr<platform::MLModel> textEncoderModel_, durationPredictorModel_, vocoderModel_, vectorEstimatorModel_;
  std::map<int, std::shared_ptr<platform::MLModel>> bucketModels_;
  Supertonic3Config config_ = Supertonic3Config::defaults;
};

}  // namespace quenvox
