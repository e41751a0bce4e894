#pragma once

// The public entry of the StyleTTS2 family: English text, an IPA phoneme string or symbol ids,
// spoken in the voice of a reference recording, as mono 32-bit float samples at 24 kHz.
// initialize() makes the stage bundles, the English grapheme-to-phoneme assets and the lexicon
// present (downloading what is missing) and loads them; cleanup() unloads and keeps the files.
// Thread-safe: components are taken under a short lock and used outside it, so a synthesis
// that overlaps cleanup() ends with StyleTTS2Error::notInitialized.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/G2P/G2PPhonemizer.hpp"
#include "Quenvox/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace quenvox {

class StyleTTS2Manager {
 public:
  using Path = std::filesystem::path;
  static constexpr float defaultAlpha = StyleTTS2Constants::defaultAlpha;
  static constexpr float defaultBeta = StyleTTS2Constants::defaultBeta;

  // Nothing is loaded and nothing touched. `g2p` null means the shared English model.
  explicit StyleTTS2Manager(std::optional<Path> directory = std::nullopt,
                            platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
                            std::shared_ptr<G2PPhonemizer> g2p = nullptr);

  // A manager over `cacheDirectory`, initialised; what initialize() throws passes through.
  static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(std::optional<Path> cacheDirectory = std::nullopt,
                                                             platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
                                                             std::shared_ptr<G2PPhonemizer> g2p = nullptr);

  bool isAvailable() const;

  // Does nothing when ready. Throws the store's and downloads' StyleTTS2Error, the file
  // system's error, or the grapheme-to-phoneme model's load error; a lexicon that cannot be
  // read only costs the lexicon (one warning).
  void initialize();

  // English text: phonemized, cut into pieces of at most 255 characters, each spoken with the
  // same seed, joined end to end.
  std::vector<float> synthesize(std::string_view text, const Path& referenceAudioURL, float alpha = defaultAlpha,
                                float beta = defaultBeta, std::uint64_t noiseSeed = 0);
  // An IPA string, encoded whole after the pad.
  std::vector<float> synthesizeIpa(std::string_view ipa, const Path& referenceAudioURL, float alpha = defaultAlpha,
                                   float beta = defaultBeta, std::uint64_t noiseSeed = 0);
  // Symbol ids as given (no pad is added).
  std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, const Path& referenceAudioURL,
                                float alpha = defaultAlpha, float beta = defaultBeta, std::uint64_t noiseSeed = 0);
  // Symbol ids and a mel made earlier by referenceMel(from:). Empty ids, ids outside the
  // symbol table and a mel that is not 80 rows of whole frames are
  // StyleTTS2Error::invalidTensorShape.
  std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                std::int64_t referenceMelFrames, float alpha = defaultAlpha, float beta = defaultBeta,
                                std::uint64_t noiseSeed = 0);

  // The reference mel of a recording, for many calls in one voice.
  StyleTTS2MelExtractor::Result referenceMel(const Path& from);

  void cleanup();

 private:
  struct Components {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor;
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer;
  };
  Components components() const;
  static std::vector<float> loadReferenceAudio(const Path& url);
  std::vector<float> speak(const Components& parts, std::span<const std::int32_t> ids, const Path& referenceAudioURL,
                           float alpha, float beta, std::uint64_t noiseSeed) const;

  AppLogger logger_;
  std::optional<Path> directory_;
  platform::MLComputeUnits computeUnits_;
  std::shared_ptr<G2PPhonemizer> g2p_;

  mutable std::mutex lock_;
  std::shared_ptr<StyleTTS2ModelStore> store_;
  Components components_;
};

}  // namespace quenvox
