#pragma once

// Offline recognition of one utterance of up to 1800 feature frames with SenseVoice: the
// preprocessor and the CTC encoder, greedy decoding of the logits, and the tags the model
// writes before the words split from them. The loaded models are only read and the manager
// holds nothing else that changes, so calls may run from several threads at once.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "Quenvox/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Quenvox/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Quenvox/ASR/SenseVoice/SenseVoiceTranscription.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

class SenseVoiceManager {
 public:
  // `language` and `textNorm` go to the encoder with every call; what they select is the
  // model's matter.
  explicit SenseVoiceManager(SenseVoiceModels models, std::int32_t language = SenseVoiceConfig::defaultLanguage,
                             std::int32_t textNorm = SenseVoiceConfig::defaultTextNorm);

  // Loads the models as SenseVoiceModels::downloadAndLoad does, with the default ids.
  static SenseVoiceManager load(SenseVoiceEncoderPrecision precision,
                                const DownloadProgressHandler& progressHandler = nullptr);

  // Reads and converts a file to 16 kHz mono; its errors are the converter's.
  std::string transcribe(const std::filesystem::path& audioURL) const;
  std::string transcribe(std::span<const float> audio) const;
  // Audio beyond 1800 feature frames is cut (with a warning). Missing model outputs and
  // outputs of the wrong shape are ASRError::processingFailed; the runtime's errors propagate.
  SenseVoiceTranscription transcribeDetailed(std::span<const float> audio) const;

  const SenseVoiceModels& models() const { return models_; }
  std::int32_t language() const { return language_; }
  std::int32_t textNorm() const { return textNorm_; }

 private:
  SenseVoiceModels models_;
  std::int32_t language_;
  std::int32_t textNorm_;
  AppLogger logger_{"SenseVoiceManager"};
};

}  // namespace quenvox
