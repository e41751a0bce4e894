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
#include <unordered_map>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/G2P/G2PPhonemizer.hpp"
#include "Quenvox/TTS/Shared/LexiconAssetCache.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/English/ZoruviVovEnglishPhonemizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovComputeUnits.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovModelStore.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovStage.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovConstants.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovVariant.hpp"

namespace quenvox {

class ZoruviVovManager {
 public:
  // What a text front end made of a text: the phoneme string and, where a normaliser ran, the
  // text it read.
  struct FrontendResult {
    std::optional<std::string> normalizedText;
    std::string phonemes;
  };

  // No file or network work. Without a default voice the variant's; without a store a new one
  // over `directory` and `computeUnits` (a given store is used as it is, whatever its variant).
  // Without an English model the shared neural one reads the words no lexicon knows.
  explicit ZoruviVovManager(ZoruviVovVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                            std::optional<std::filesystem::path> directory = std::nullopt,
                            std::optional<ZoruviVovComputeUnits> computeUnits = std::nullopt,
                            std::shared_ptr<ZoruviVovModelStore> modelStore = nullptr,
                            std::shared_ptr<G2PPhonemizer> englishModel = nullptr);

  // Warns on systems reporting 26.4 or 26.5, loads the store, preloads the variant's front end
  // (English: the neural model's files, loaded, and the lexicon file, fetched but not read;
  // Spanish: the lexicon; French: its front end and the multilingual model's files; Mandarin
  // and Japanese: nothing), then each preload voice in the set's order. The first error ends the call; what loaded
  // before it stays loaded.
  void initialize(const std::optional<std::set<std::string>>& preloadVoices = std::nullopt);
  bool isAvailable() const;
  // Not checked: an unknown name fails at the next synthesis that uses it.
  void setDefaultVoice(std::string voice);
  std::string defaultVoice() const;
  // Releases models, vocabulary and voice packs and drops the English phonemizer; the next
  // synthesis loads them again (the English lexicon stays read).
  void cleanup();
  // Word to ready phoneme string, used before any lexicon; replaces the previous overrides and
  // drops the English phonemizer so the next text reads with the new ones.
  void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);

  // The variant's front end, then the chain of synthesizeFromPhonemes with the normalised text
  // kept in the result. Front-end errors (no phonemes, the neural model's) pass through.
  std::vector<std::uint8_t> synthesize(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                                       float speed = ZoruviVovConstants::defaultSpeed,
                                       const platform::CancellationToken& token = {});
  ZoruviVovSynthesisResult synthesizeDetailed(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                                              float speed = ZoruviVovConstants::defaultSpeed,
                                              const platform::CancellationToken& token = {});
  std::string phonemes(std::string_view text);
  // The variant's front end. English: the normaliser, then the phonemizer over the lexicon
  // with the neural model for the rest. Mandarin (after loading the store): text with hanzi
  // goes to the Mandarin pipeline as it is; other text is number-normalised first, and passed
  // through as a ready phoneme string (no normalised text) if it still has no hanzi. Japanese:
  // text of IPA letters, spaces and punctuation only passes through as it is; other text is
  // folded (half-width forms) and read by the Japanese front end. Spanish
  // and French: the number words, then the rules over the lexicon; a result without a letter
  // fails with inputProcessingFailed. Front-end and store errors pass through.
  FrontendResult resolveFrontend(std::string_view text);
  // Kept by the store across cleanup; the next Mandarin text reads with it.
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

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
  std::string phonemizeEnglish(std::string_view normalized);
  FrontendResult resolveMandarin(std::string_view text);
  FrontendResult resolveJapanese(std::string_view text);
  FrontendResult resolveSpanish(std::string_view text);
  FrontendResult resolveFrench(std::string_view text);
  // The phonemes when they hold a letter; else inputProcessingFailed naming the caller's text.
  static std::string nonEmpty(std::string phonemes, std::string_view text);
  // Every scalar a letter of the Latin, IPA or Greek blocks, a combining mark, a space or
  // punctuation: a phoneme string already.
  static bool looksLikePrecomputedJapaneseIPA(std::string_view text);
  // The cached phonemizer, else a new one; only one built over the loaded lexicon is kept, so a
  // road without the lexicon is tried again on the next text. Never throws.
  std::shared_ptr<const ZoruviVovEnglishPhonemizer> ensureEnglishPhonemizer();
  void preloadFrontend();
  std::vector<std::uint8_t> wavBytes(const ZoruviVovSynthesisResult& result) const;

  ZoruviVovSynthesisResult runChain(std::string_view phonemes, std::optional<std::string> normalizedText,
                                    const std::optional<std::string>& voice, float speed,
                                    const platform::CancellationToken& token);

  const AppLogger logger_;
  const ZoruviVovVariant variant_;
  const std::shared_ptr<ZoruviVovModelStore> store_;
  const std::shared_ptr<G2PPhonemizer> englishModel_;
  LexiconAssetCache englishLexiconCache_;

  mutable std::mutex lock_;
  std::string defaultVoice_;
  std::shared_ptr<const ZoruviVovEnglishPhonemizer> englishPhonemizer_;
  std::unordered_map<std::string, std::string> englishCustomLexicon_;
};

}  // namespace quenvox
