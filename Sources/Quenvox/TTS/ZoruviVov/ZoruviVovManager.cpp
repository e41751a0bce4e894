#include "Quenvox/TTS/ZoruviVov/ZoruviVovManager.hpp"

#include "Platform/Core/Error.hpp"
#include "Platform/Host/SystemVersion.hpp"
#include "Quenvox/Shared/AudioWAV.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovSynthesizer.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

namespace {

bool hasKnownBnnsFault(const platform::OperatingSystemVersion& version) {
  return version.majorVersion == 26 && (version.minorVersion == 4 || version.minorVersion == 5);
}

}  // namespace

ZoruviVovManager::ZoruviVovManager(ZoruviVovVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory,
                                   std::optional<ZoruviVovComputeUnits> computeUnits,
                                   std::shared_ptr<ZoruviVovModelStore> modelStore)
    : logger_("ZoruviVovManager"),
      variant_(variant),
      store_(modelStore ? std::move(modelStore)
                        : std::make_shared<ZoruviVovModelStore>(
                              std::move(directory), computeUnits.value_or(ZoruviVovComputeUnits::defaultUnits()),
                              variant)),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(quenvox::defaultVoice(variant))) {}

void ZoruviVovManager::initialize(const std::optional<std::set<std::string>>& preloadVoices) {
  if (hasKnownBnnsFault(platform::SystemVersion::current())) {
    logger_.warning(
        "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis (EXC_BAD_ACCESS in "
        "libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the 26.6 line still crashes.");
  }
  store_->loadIfNeeded();
  if (!preloadVoices) return;
  for (const auto& voice : *preloadVoices) store_->voicePack(voice);
}

bool ZoruviVovManager::isAvailable() const { return store_->isLoaded(); }

void ZoruviVovManager::setDefaultVoice(std::string voice) {
  std::lock_guard guard(lock_);
  defaultVoice_ = std::move(voice);
}

std::string ZoruviVovManager::defaultVoice() const {
  std::lock_guard guard(lock_);
  return defaultVoice_;
}

void ZoruviVovManager::cleanup() { store_->cleanup(); }

ZoruviVovSynthesisResult ZoruviVovManager::runChain(std::string_view phonemes,
                                                    std::optional<std::string> normalizedText,
                                                    const std::optional<std::string>& voice, float speed,
                                                    const platform::CancellationToken& token) {
  store_->loadIfNeeded();
  const auto vocabulary = store_->vocab();
  if (!vocabulary) throw ZoruviVovError::modelNotLoaded("vocab.json");
  const auto pack = store_->voicePack(voice ? *voice : defaultVoice());
  const auto ids = vocabulary->encode(phonemes);
  // The row follows the scalar count as written, before unknown symbols are dropped.
  const auto [styleS, styleTimbre] = pack->sliceFor(ZoruviVovVocab::phonemeLength(phonemes));
  auto result = ZoruviVovSynthesizer::synthesize(ids, styleS, styleTimbre, speed, *store_, token);
  result.normalizedText = std::move(normalizedText);
  result.phonemes = std::string(phonemes);
  return result;
}

ZoruviVovSynthesisResult ZoruviVovManager::synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed,
                                                                          const platform::CancellationToken& token) {
  return runChain(phonemes, std::nullopt, voice, speed, token);
}

std::vector<std::uint8_t> ZoruviVovManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                                   const std::optional<std::string>& voice, float speed,
                                                                   const platform::CancellationToken& token) {
  const auto result = runChain(phonemes, std::nullopt, voice, speed, token);
  try {
    return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
  } catch (const platform::Error& error) {
    throw ZoruviVovError::audioConversionFailed(error.localizedDescription());
  }
}

}  // namespace quenvox
