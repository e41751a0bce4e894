#pragma once

#include <span>
#include <string>
#include <vector>

namespace dorvik {

// A speech recogniser: the platform's, a Whisper model or a Parakeet model.
class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;

  // The raw transcript of one whole recording (16 kHz mono samples). `hints` are the
  // vocabulary file's hints, which an engine may use or ignore. Blocks; throws on failure.
  virtual std::string transcribe(std::span<const float> samples, const std::vector<std::string>& hints) = 0;
};

}  // namespace dorvik
