#pragma once

// What the two unified engines (streaming and offline) share: the geometry and encoder
// precision they were made with, the model configuration, the loaded models and the one
// operation at a time that touches them, and loading with recovery from the model cache.
// Each engine names its encoder bundle, the hub variant that carries it and the window of its
// mel front end.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Concurrency/OperationGate.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoosting.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/UnifiedEncoderPrecision.hpp"

namespace quenvox {

class UnifiedEngine : public StreamingAsrManager {
 public:
  // Builds the boosting session for a vocabulary, with the rescorer's configuration; its errors
  // are thrown. The default is a VocabularyBoostingSession over the CTC models.
  using BoostingFactory = std::function<std::shared_ptr<const VocabularyBoosting>(
      CustomVocabularyContext vocabulary, CtcModels ctcModels, VocabularyRescorer::Config config)>;

  ~UnifiedEngine() override;

  // For the vocabularies configured from now on.
  void setBoostingFactory(BoostingFactory factory);

  const UnifiedConfig& config() const { return config_; }
  UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
  platform::MLModelConfiguration mlConfiguration() const;
  void setMlConfiguration(platform::MLModelConfiguration configuration);

  // Loads the engine's encoder, the prediction network, the joint and the vocabulary from a
  // folder (all or nothing).
  void loadModels(const std::filesystem::path& folder);
  // Makes sure the files are in `<base>/parakeet-unified-en-0.6b` (the default models root
  // without a base), fetching what is missing, and loads them; a cached copy that fails to
  // load is fetched once more. A given configuration replaces mlConfiguration().
  void loadModels(const std::optional<std::filesystem::path>& baseFolder,
                  const std::optional<platform::MLModelConfiguration>& configuration,
                  const DownloadProgressHandler& progressHandler, const platform::CancellationToken& cancellation = {});
  void loadModels(const platform::CancellationToken& cancellation = {}) override;
  // reset() (its error ignored), then the models go.
  void cleanup() override;

 protected:
  // Without a configuration: CPU and Neural Engine with low-precision GPU accumulation. Throws
  // std::invalid_argument for a geometry no engine can run.
  UnifiedEngine(const char* logCategory, std::optional<platform::MLModelConfiguration> configuration,
                UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision);

  // The session that rescores against `vocabulary` (the unified default rescorer settings
  // without `config`); logs the vocabulary's size. Its errors are thrown.
  std::shared_ptr<const VocabularyBoosting> makeBoostingSession(
      CustomVocabularyContext vocabulary, CtcModels ctcModels, std::optional<VocabularyRescorer::Config> config) const;

  const AppLogger logger_;
  const UnifiedConfig config_;
  const UnifiedEncoderPrecision encoderPrecision_;
  platform::OperationGate gate_;
  // Touched only while an operation holds the gate.
  std::optional<UnifiedModels> models_;
  // Guards what the getters share with the operations.
  mutable std::mutex lock_;

  // The files and log lines of one engine's loading.
  struct Loading {
    std::string encoderFile;
    std::optional<std::string> hubVariant;
    std::int64_t melWindowSamples;
    std::string loadingMessage;  // followed by the folder and "..."
    std::string loadedMessage;
    std::string cleanedUpMessage;
  };

 private:
  virtual Loading loading() const = 0;
  void loadModelsFrom(const std::filesystem::path& folder);

  platform::MLModelConfiguration mlConfiguration_;
  BoostingFactory boostingFactory_;
};

}  // namespace quenvox
