#pragma once

#include <memory>

#include "Platform/SpeechRecognizer/SpeechRecognizer.hpp"

namespace platform {

// This system's speech recogniser. A Linux desktop has no on-device recogniser service of its
// own: it reports itself unavailable, with no locales and no audio format, and an analysis
// fails with SpeechRecognizerError::unavailable.
class SystemSpeechRecognizer final : public SpeechRecognizer {
 public:
  bool isAvailable() const override { return false; }
  std::vector<std::string> installedLocales() const override { return {}; }
  std::vector<std::string> supportedLocales() const override { return {}; }
  std::optional<AudioFormat> bestAvailableAudioFormat(const std::string&, SpeechTranscriberPreset) const override {
    return std::nullopt;
  }
  void analyze(const std::string& locale, SpeechTranscriberPreset preset, const std::vector<AudioPCMBuffer>& input,
               const ResultHandler& onResult) override;

  // The one recogniser of the process.
  static std::shared_ptr<SpeechRecognizer> shared();
};

}  // namespace platform
