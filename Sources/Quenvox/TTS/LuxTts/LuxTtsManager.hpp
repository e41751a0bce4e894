#pragma once

// The public entry of LuxTTS: made for one variant, initialised once (files fetched when
// missing, then the encoder, decoder and tokenizer loaded), then asked any number of times to
// speak English text, phonemes or token identifiers in the voice of a prompt recording, at
// 48 kHz. cleanup() unloads the models and leaves the files; the English converter, loaded on
// first need from the package's own data, stays. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsSynthesizer.hpp"

namespace quenvox {

class LuxTtsManager {
 public:
  // `directory` replaces the default cache root; `variant` is "gpu" or "ane"
  // (ModelNames::LuxTts::defaultVariant() for the environment's choice). Loads nothing.
  LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                std::optional<platform::MLComputeUnits> computeUnitsOverride = std::nullopt);

  // A manager made ready by initialize(), or what initialisation threw.
  static std::unique_ptr<LuxTtsManager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                          std::string variant,
                                                          std::optional<platform::MLComputeUnits> computeUnitsOverride = std::nullopt);

  bool isAvailable() const;

  // Downloads what is missing and loads; a ready manager returns at once. Failures leave the
  // manager as it was.
  void initialize(const DownloadProgressHandler& progressHandler = nullptr);

  // English text with the prompt's transcript, both through the English converter.
  LuxTtsSynthesisResult synthesizeText(const std::string& text, const std::filesystem::path& promptAudio,
                                       const std::string& promptText, float speed = LuxTtsConstants::defaultSpeed,
                                       std::uint64_t seed = LuxTtsConstants::defaultSeed);
  // The kept converter, or one loaded from the package's data (its errors propagate, and
  // nothing is kept then).
  std::shared_ptr<const LuxTtsG2p> englishG2p();

  // Phoneme strings in the tokenizer's symbol set (unknown symbols dropped with a warning).
  LuxTtsSynthesisResult synthesize(const std::string& phonemes, const std::filesystem::path& promptAudio,
                                   const std::string& promptPhonemes, float speed = LuxTtsConstants::defaultSpeed,
                                   std::uint64_t seed = LuxTtsConstants::defaultSeed);
  // Token identifiers, used unchanged.
  LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& tokenIds, const std::filesystem::path& promptAudio,
                                   const std::vector<std::int64_t>& promptTokenIds,
                                   float speed = LuxTtsConstants::defaultSpeed,
                                   std::uint64_t seed = LuxTtsConstants::defaultSeed);

  // Unloads the models; never fails.
  void cleanup();

 private:
  std::vector<float> loadPrompt(const std::filesystem::path& promptAudio) const;

  AppLogger logger_;
  std::optional<std::filesystem::path> directory_;
  std::string variant_;
  std::optional<platform::MLComputeUnits> computeUnitsOverride_;

  mutable std::mutex lock_;
  std::shared_ptr<LuxTtsModelStore> store_;
  std::shared_ptr<const LuxTtsSynthesizer> synthesizer_;
  std::shared_ptr<const LuxTtsG2p> g2p_;
};

}  // namespace quenvox
