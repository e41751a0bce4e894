#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "DorvikCore/SpeechEngine.hpp"
#include "Platform/AudioConversion/AudioFormat.hpp"
#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Platform/SpeechRecognizer/SpeechRecognizer.hpp"

namespace dorvik {

// The speech engine of the platform's own recogniser, for one locale. Holds nothing else:
// every transcription runs its own analysis, so transcriptions on one engine may overlap.
class AppleTranscriber final : public SpeechEngine {
 public:
  // The identifier ("de_DE") is not checked here. `recognizer` is the system's own unless a
  // test gives another.
  explicit AppleTranscriber(std::string localeIdentifier,
                            std::shared_ptr<platform::SpeechRecognizer> recognizer = nullptr);

  const std::string& locale() const { return locale_; }

  // The recogniser's installed (supported) locales; none when it is unavailable.
  static std::vector<std::string> installedLocales(const platform::SpeechRecognizer& recognizer);
  static std::vector<std::string> supportedLocales(const platform::SpeechRecognizer& recognizer);
  static std::vector<std::string> installedLocales();
  static std::vector<std::string> supportedLocales();

  // The final results, joined with single spaces; the hints are not used. Throws
  // AppleSpeechError, or the recogniser's errors unchanged.
  std::string transcribe(std::span<const float> samples, const std::vector<std::string>& hints) override;

  // 16 kHz mono float samples in a buffer of `format` (at least 1 frame of capacity),
  // converted when the format differs. Throws AppleSpeechError::conversionFailed.
  static platform::AudioPCMBuffer buffer(std::span<const float> samples, const platform::AudioFormat& format);

 private:
  std::string locale_;
  std::shared_ptr<platform::SpeechRecognizer> recognizer_;
};

}  // namespace dorvik
