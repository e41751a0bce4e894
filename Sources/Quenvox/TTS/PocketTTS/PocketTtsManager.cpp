/*
 * Implements the manager over one model store. Each synthesis and session call first checks under
 * the lock that initialize() has run and resolves the voice name. It then hands the store, with
 * options carrying the manager's language, to the synthesizer or session. Initialisation loads the
 * store outside the lock and sets the flag only afterwards. Cloning goes through the store after
 * loading its encoder, while saving and loading cloned voices call the cloner's file routines
 * directly and ignore the flag.
 */
#include "Quenvox/TTS/PocketTTS/PocketTtsManager.hpp"

#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileError.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

namespace quenvox::pockettts {

namespace fs = std::filesystem;

PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<fs::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits)
    : modelStore_(language, std::move(directory), precision, placement, computeUnits),
      defaultVoice_(std::move(defaultVoice)),
      language_(language) {}

bool PocketTtsManager::isAvailable() const {
  std::lock_guard guard(lock_);
  return isInitialized_;
}

void PocketTtsManager::initialize(const platform::CancellationToken& token) {
  // Loading runs without holding the lock, so other calls are not blocked during a long load. If
  // loading throws, the flag stays unset.
  modelStore_.loadIfNeeded(token);
  {
    std::lock_guard guard(lock_);
    isInitialized_ = true;
  }
  logger_.notice("PocketTtsManager initialized");
}

void PocketTtsManager::cleanup() {
  std::lock_guard guard(lock_);
  // The store keeps its models and only the flag is cleared, so synthesis and session calls throw
  // modelNotFound until initialize runs again.
  isInitialized_ = false;
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
  std::lock_guard guard(lock_);
  defaultVoice_ = std::move(voice);
}

std::string PocketTtsManager::requireInitialized(const Voice& voice) const {
  std::lock_guard guard(lock_);
  if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
  // The default voice is read under the same lock as the flag, so a concurrent setDefaultVoice
  // yields either the old name or the new one.
  return voice.value_or(defaultVoice_);
}

PocketTtsSynthesizer::SynthesisOptions PocketTtsManager::options(float temperature, bool deEss,
                                                                 std::int64_t maxTokensPerChunk) const {
  // The seed is left unset for the synthesizer to choose, and the manager's fixed language goes
  // with every call.
  return {.temperature = temperature, .seed = std::nullopt, .deEss = deEss, .maxTokensPerChunk = maxTokensPerChunk,
          .language = language_};
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const Voice& voice, float temperature,
                                                       bool deEss, std::int64_t maxTokensPerChunk) {
  return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                       float temperature, bool deEss, std::int64_t maxTokensPerChunk) {
  // The call is made only for the initialisation check; the returned default name is discarded
  // because the voice data is given.
  requireInitialized(std::nullopt);
  return PocketTtsSynthesizer::synthesize(modelStore_, text, voiceData, options(temperature, deEss, maxTokensPerChunk))
      .audio;
}

PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text, const Voice& voice,
                                                                           float temperature, bool deEss,
                                                                           std::int64_t maxTokensPerChunk) {
  // A named voice is passed through unchanged; with nullopt, the default name at this moment is
  // used.
  const auto name = requireInitialized(voice);
  return PocketTtsSynthesizer::synthesize(modelStore_, text, name, options(temperature, deEss, maxTokensPerChunk));
}

std::shared_ptr<PocketTtsFrameStream> PocketTtsManager::synthesizeStreaming(const std::string& text, const Voice& voice,
                                                                           float temperature,
                                                                           std::int64_t maxTokensPerChunk) {
  const auto name = requireInitialized(voice);
  // Streaming always passes deEss as false, since these overloads take no deEss argument.
  return PocketTtsSynthesizer::synthesizeStreaming(modelStore_, text, name, options(temperature, false, maxTokensPerChunk));
}

std::shared_ptr<PocketTtsFrameStream> PocketTtsManager::synthesizeStreaming(const std::string& text,
                                                                           const PocketTtsVoiceData& voiceData,
                                                                           float temperature,
                                                                           std::int64_t maxTokensPerChunk) {
  requireInitialized(std::nullopt);
  return PocketTtsSynthesizer::synthesizeStreaming(modelStore_, text, voiceData,
                                                   options(temperature, false, maxTokensPerChunk));
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const Voice& voice, float temperature,
                                                                std::optional<std::uint64_t> seed) {
  const auto name = requireInitialized(voice);
  // The store turns the name into voice data, and the data overload then checks initialisation
  // again, so the lock is taken twice. If cleanup runs between the two checks, the second one
  // throws.
  return makeSession(modelStore_.voiceData(name), temperature, seed);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                                std::optional<std::uint64_t> seed) {
  requireInitialized(std::nullopt);
  return PocketTtsSession::make(modelStore_, voiceData, temperature, seed, language_);
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const fs::path& output, const Voice& voice,
                                        float temperature, bool deEss, std::int64_t maxTokensPerChunk) {
  // The whole encoded audio is held in memory and then written in a single call.
  const auto data = synthesize(text, voice, temperature, deEss, maxTokensPerChunk);
  try {
    platform::AtomicFile::write(output, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  } catch (const platform::FileError& failure) {
    throw PocketTTSError::processingFailed("Could not write synthesized audio to " + output.string() + ": " +
                                           failure.what());
  }
  // Only the file name is logged, not the full path.
  logger_.notice("Saved synthesized audio to: " + output.filename().string());
}

bool PocketTtsManager::isVoiceCloningAvailable() const { return modelStore_.isMimiEncoderAvailable(); }

PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& audioFile) {
  // Neither clone overload checks the initialised flag. The encoder is loaded on each call if the
  // store does not hold it yet.
  modelStore_.loadMimiEncoderIfNeeded();
  return modelStore_.cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::vector<float>& samples) {
  modelStore_.loadMimiEncoderIfNeeded();
  return modelStore_.cloneVoice(samples);
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const fs::path& file) const {
  // Goes straight to the cloner and needs neither a loaded model nor initialisation.
  PocketTtsVoiceCloner::saveVoice(voice, file);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const fs::path& audioFile, const fs::path& voiceFile) {
  auto voice = cloneVoice(audioFile);
  // The voice is cloned before the file is touched, so a failed clone writes nothing. If the save
  // throws, the cloned voice is not returned.
  PocketTtsVoiceCloner::saveVoice(voice, voiceFile);
  return voice;
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const fs::path& file) const {
  // Needs no initialisation. The returned voice can be passed to the voice-data overloads, which
  // do require it.
  return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace quenvox::pockettts
