#pragma once

// The public entry of the Supertonic-3 family: initialise once (download, load, read the
// character table), speak text in 32 languages with a preset voice style at 44.1 kHz, clean up.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3Voice.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Constants.hpp"

namespace quenvox {

class Supertonic3Manager {
 public:
  // `noiseSource` feeds the latent noise (the system's random source unless repeatable output
  // is wanted). Nothing is touched until initialize().
  explicit Supertonic3Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                              platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
                              Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultChoice(),
                              Supertonic3LatentSampler::Rng noiseSource = Supertonic3LatentSampler::systemUniform);

  bool isAvailable() const;
  // Throws the store's failures and unicodeIndexerLoadFailed; the manager stays uninitialised.
  void initialize();
  // Chunks joined by `silenceDuration` seconds of zeros. Throws Supertonic3Error: notInitialized,
  // emptyText, unsupportedLanguage, textTooLong (a word that fits no id row), inferenceFailed
  // (also for a silence that is not a finite, countable length), and the synthesizer's.
  Supertonic3Audio synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                              int totalSteps = Supertonic3Constants::defaultTotalSteps,
                              float speed = Supertonic3Constants::defaultSpeed,
                              float silenceDuration = Supertonic3Constants::defaultSilenceDuration);
  void cleanup();

  static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
      std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
      platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
      Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultChoice());

 private:
  AppLogger logger_{"Supertonic3Manager"};
  const std::optional<std::filesystem::path> directory_;
  const platform::MLComputeUnits computeUnits_;
  const Supertonic3VectorEstimator vectorEstimatorOption_;
  const Supertonic3LatentSampler::Rng noiseSource_;

  mutable std::mutex lock_;
  std::shared_ptr<Supertonic3ModelStore> store_;
  std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
};

}  // namespace quenvox
