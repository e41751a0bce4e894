#pragma once

// The platform's own on-device speech recogniser: which locales it has installed and
// supports, the audio format it analyses best, and the analysis of recorded audio into
// transcription results. Locales are identifiers in underscore form ("de_DE").

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AudioConversion/AudioFormat.hpp"
#include "Platform/AudioConversion/AudioPCMBuffer.hpp"

namespace platform {

// One result of a transcriber: volatile ones are hypotheses that later results replace; a
// final one is settled text.
struct SpeechTranscriptionResult {
  std::string text;
  bool isFinal = false;

  bool operator==(const SpeechTranscriptionResult&) const = default;
};

// What a transcriber is set up for: plain transcription of finished audio.
enum class SpeechTranscriberPreset { transcription };

class SpeechRecognizer {
 public:
  using ResultHandler = std::function<void(const SpeechTranscriptionResult&)>;

  virtual ~SpeechRecognizer() = default;

  // Whether the recogniser can run on this machine at all.
  virtual bool isAvailable() const = 0;
  // Locales whose models are on the machine, in the recogniser's order.
  virtual std::vector<std::string> installedLocales() const = 0;
  // Locales the recogniser can serve, after downloading their models where needed.
  virtual std::vector<std::string> supportedLocales() const = 0;

  // The format a transcriber of this locale and preset analyses best; nothing when it has none.
  virtual std::optional<AudioFormat> bestAvailableAudioFormat(const std::string& locale,
                                                              SpeechTranscriberPreset preset) const = 0;
  // One analysis by a transcriber of this locale and preset: consumes `input` (buffers in the
  // best available format) through its end, finishes, and hands every result to `onResult`
  // in order, on the calling thread, before it returns. Throws the recogniser's errors.
  virtual void analyze(const std::string& locale, SpeechTranscriberPreset preset,
                       const std::vector<AudioPCMBuffer>& input, const ResultHandler& onResult) = 0;
};

}  // namespace platform
