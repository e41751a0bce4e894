#pragma once

#include <mutex>

#include "Platform/SpeechRecognizer/SpeechRecognizer.hpp"

namespace platform {

// A recogniser set up by hand, for tests: its availability, locales and audio format are
// given, and each analysis answers what a script makes of the audio. Every analysis is kept
// for inspection. Safe to call from several threads.
class InMemorySpeechRecognizer final : public SpeechRecognizer {
 public:
  struct Analysis {
    std::string locale;
    SpeechTranscriberPreset preset = SpeechTranscriberPreset::transcription;
    std::vector<AudioPCMBuffer> input;
  };
  // The results of one analysis, in order; may throw to make the analysis fail.
  using Script = std::function<std::vector<SpeechTranscriptionResult>(const Analysis&)>;

  // Available, with no locales, analysing 16 kHz mono float audio into no results.
  InMemorySpeechRecognizer();

  bool isAvailable() const override;
  std::vector<std::string> installedLocales() const override;
  std::vector<std::string> supportedLocales() const override;
  std::optional<AudioFormat> bestAvailableAudioFormat(const std::string& locale,
                                                      SpeechTranscriberPreset preset) const override;
  void analyze(const std::string& locale, SpeechTranscriberPreset preset, const std::vector<AudioPCMBuffer>& input,
               const ResultHandler& onResult) override;

  void setAvailable(bool available);
  void setInstalledLocales(std::vector<std::string> locales);
  void setSupportedLocales(std::vector<std::string> locales);
  void setAudioFormat(std::optional<AudioFormat> format);
  void setScript(Script script);

  // Every analysis run so far, in order.
  std::vector<Analysis> analyses() const;

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  std::vector<std::string> installed_;
  std::vector<std::string> supported_;
  std::optional<AudioFormat> format_;
  Script script_;
  std::vector<Analysis> analyses_;
};

}  // namespace platform
