#pragma once

// The public entry of the Merriton family: English text or a phoneme string spoken at 24 kHz
// by the micro or nano model. A phoneme string is cut into chunks of at most 240 characters;
// chunk i is spoken with seed + i, and silence chosen by the punctuation that ends the chunk
// before it goes between chunks. The English front end is the StyleTTS2 phonemizer over the
// lexicon and grapheme-to-phoneme files the StyleTTS2 downloads provide; when it cannot load,
// the models still serve synthesizeIpa(). Thread-safe like the StyleTTS2 manager.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/G2P/G2PPhonemizer.hpp"
#include "Quenvox/TTS/Merriton/Assets/MerritonModelStore.hpp"
#include "Quenvox/TTS/Merriton/MerritonConstants.hpp"
#include "Quenvox/TTS/Merriton/Pipeline/MerritonSynthesizer.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"

namespace quenvox {

class MerritonManager {
 public:
  using Path = std::filesystem::path;
  static constexpr int sampleRate = MerritonConstants::sampleRate;

  // Nothing is loaded. `g2p` null means the shared English model.
  MerritonManager(MerritonVariant variant, std::optional<Path> directory, platform::MLComputeUnits computeUnits,
                  float noiseScale, float speed, std::shared_ptr<G2PPhonemizer> g2p = nullptr);

  // A manager with the default noise scale (0.667) and speed (1.0), initialised.
  static std::unique_ptr<MerritonManager> downloadAndCreate(MerritonVariant variant,
                                                            std::optional<Path> directory = std::nullopt,
                                                            platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
                                                            std::shared_ptr<G2PPhonemizer> g2p = nullptr);

  bool isAvailable() const;
  // Loads the models (their failures pass through) and then the English front end, whose
  // failure leaves a ready manager with empty lexicons and one warning.
  void initialize();

  // Throws MerritonError: notInitialized, phonemizationFailed, inputProcessingFailed, the
  // synthesizer's and the store's errors.
  std::vector<float> synthesize(std::string_view text, std::uint64_t noiseSeed = 0);
  std::vector<float> synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed = 0);

  void cleanup();

  // The silence before a chunk, chosen by the last character of the chunk before it (spaces
  // and tabs at its ends ignored): ? 6720, ! 5760, . 5280, ; 3840, : 3120, , 2160, else 1920.
  static std::size_t pauseSamples(std::string_view afterChunk);

 private:
  AppLogger logger_;
  MerritonVariant variant_;
  std::optional<Path> directory_;
  platform::MLComputeUnits computeUnits_;
  float noiseScale_, speed_;
  std::shared_ptr<G2PPhonemizer> g2p_;

  mutable std::mutex lock_;
  std::shared_ptr<MerritonModelStore> store_;
  std::shared_ptr<const MerritonSynthesizer> synthesizer_;
  std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
};

}  // namespace quenvox
