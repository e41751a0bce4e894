#pragma once

// The entry point of Kokoro synthesis for one language variant: owns (or shares) a model store
// and runs the chain from a phoneme string to 24 kHz samples or WAV bytes: vocabulary, the
// voice-pack row for the phoneme count, the seven stages. Long input is not split: more than
// 510 phoneme scalars or 2000 acoustic frames fail, and the caller splits.
//
// Any thread may call any member. The manager's own fields sit behind one mutex that is never
// held across a download, a load or a prediction, so calls interleave as the store allows.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovComputeUnits.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovModelStore.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovStage.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovConstants.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovVariant.hpp"

namespace quenvox {

class ZoruviVovManager {
 public:
  // No file or network work. Without a default voice the variant's; without a store a new one
  // over `directory` and `computeUnits` (a given store is used as it is, whatever its variant).
  explicit ZoruviVovManager(ZoruviVovVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                            std::optional<std::filesystem::path> directory = std::nullopt,
                            std::optional<ZoruviVovComputeUnits> computeUnits = std::nullopt,
                            std::shared_ptr<ZoruviVovModelStore> modelStore = nullptr);

  // Warns on systems reporting 26.4 or 26.5, loads the store, then each preload voice in the
  // set's order. The first error ends the call; what loaded before it stays loaded.
  void initialize(const std::optional<std::set<std::string>>& preloadVoices = std::nullopt);
  bool isAvailable() const;
  // Not checked: an unknown name fails at the next synthesis that uses it.
  void setDefaultVoice(std::string voice);
  std::string defaultVoice() const;
  // Releases models, vocabulary and voice packs; the next synthesis loads them again.
  void cleanup();

  // A mono 16-bit WAV file of the samples (not normalised). Throws audioConversionFailed when
  // the samples cannot be written, and what the detailed form throws.
  std::vector<std::uint8_t> synthesizeFromPhonemes(std::string_view phonemes,
                                                   const std::optional<std::string>& voice = std::nullopt,
                                                   float speed = ZoruviVovConstants::defaultSpeed,
                                                   const platform::CancellationToken& token = {});
  // The result with `phonemes` set and no normalised text. Loads the store when needed; the
  // voice is fetched before the phonemes are checked. Store, downloader, vocabulary and
  // synthesizer errors pass through.
  ZoruviVovSynthesisResult synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                          const std::optional<std::string>& voice = std::nullopt,
                                                          float speed = ZoruviVovConstants::defaultSpeed,
                                                          const platform::CancellationToken& token = {});

  ZoruviVovVariant variant() const { return variant_; }
  const std::shared_ptr<ZoruviVovModelStore>& store() const { return store_; }

 private:
  ZoruviVovSynthesisResult runChain(std::string_view phonemes, std::optional<std::string> normalizedText,
                                    const std::optional<std::string>& voice, float speed,
                                    const platform::CancellationToken& token);

  const AppLogger logger_;
  const ZoruviVovVariant variant_;
  const std::shared_ptr<ZoruviVovModelStore> store_;

  mutable std::mutex lock_;
  std::string defaultVoice_;
};

}  // namespace quenvox
