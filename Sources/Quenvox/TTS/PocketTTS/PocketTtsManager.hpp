#pragma once

// The public entry of the PocketTTS family: one manager per language pack. `initialize()`
// downloads what is missing and loads the pack into the manager's model store; the synthesis
// and session operations then speak with a preset voice (the default one when none is named)
// or a cloned voice. Voice cloning loads its encoder on demand and needs no initialisation.
// Safe to call from several threads; two syntheses may share the store's models at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

namespace quenvox::pockettts {

class PocketTtsManager {
 public:
  using Voice = std::optional<std::string>;
  static constexpr float defaultTemperature = 0.7f;
  static constexpr std::int64_t defaultMaxTokensPerChunk = 512;

  explicit PocketTtsManager(std::string defaultVoice = "alba", PocketTtsLanguage language = PocketTtsLanguage::english,
                            std::optional<std::filesystem::path> directory = std::nullopt,
                            PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                            PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                            PocketTtsComputeUnits computeUnits = {});

  PocketTtsLanguage language() const { return language_; }
  bool isAvailable() const;

  void initialize(const platform::CancellationToken& token = {});
  // Marks the manager uninitialised; the pack stays loaded, so initialize() is then cheap.
  void cleanup();
  void setDefaultVoice(std::string voice);

  // Every synthesis draws a fresh seed; a session is the way to fix one.
  std::vector<std::uint8_t> synthesize(const std::string& text, const Voice& voice = std::nullopt,
                                       float temperature = defaultTemperature, bool deEss = true,
                                       std::int64_t maxTokensPerChunk = defaultMaxTokensPerChunk);
  std::vector<std::uint8_t> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                       float temperature = defaultTemperature, bool deEss = true,
                                       std::int64_t maxTokensPerChunk = defaultMaxTokensPerChunk);
  PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(const std::string& text, const Voice& voice = std::nullopt,
                                                           float temperature = defaultTemperature, bool deEss = true,
                                                           std::int64_t maxTokensPerChunk = defaultMaxTokensPerChunk);
  std::shared_ptr<PocketTtsFrameStream> synthesizeStreaming(const std::string& text, const Voice& voice = std::nullopt,
                                                           float temperature = defaultTemperature,
                                                           std::int64_t maxTokensPerChunk = defaultMaxTokensPerChunk);
  std::shared_ptr<PocketTtsFrameStream> synthesizeStreaming(const std::string& text,
                                                           const PocketTtsVoiceData& voiceData,
                                                           float temperature = defaultTemperature,
                                                           std::int64_t maxTokensPerChunk = defaultMaxTokensPerChunk);
  std::shared_ptr<PocketTtsSession> makeSession(const Voice& voice = std::nullopt, float temperature = defaultTemperature,
                                                std::optional<std::uint64_t> seed = std::nullopt);
  std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                float temperature = defaultTemperature,
                                                std::optional<std::uint64_t> seed = std::nullopt);
  // Synthesises first, then writes a file beside the target and moves it into place, so a
  // failure leaves whatever was at `output` untouched.
  void synthesizeToFile(const std::string& text, const std::filesystem::path& output, const Voice& voice = std::nullopt,
                        float temperature = defaultTemperature, bool deEss = true,
                        std::int64_t maxTokensPerChunk = defaultMaxTokensPerChunk);

  // False until initialize() has found the pack's folder.
  bool isVoiceCloningAvailable() const;
  PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
  PocketTtsVoiceData cloneVoice(const std::vector<float>& samples);
  void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) const;
  PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile, const std::filesystem::path& voiceFile);
  PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file) const;

 private:
  // The default voice when none is named; fails before anything else when not initialised.
  std::string requireInitialized(const Voice& voice) const;
  PocketTtsSynthesizer::SynthesisOptions options(float temperature, bool deEss, std::int64_t maxTokensPerChunk) const;

  const AppLogger logger_{"PocketTtsManager"};
  PocketTtsModelStore modelStore_;
  mutable std::mutex lock_;
  std::string defaultVoice_;
  bool isInitialized_ = false;
  const PocketTtsLanguage language_;
};

}  // namespace quenvox::pockettts
