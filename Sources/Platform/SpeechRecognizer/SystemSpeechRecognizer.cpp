/*
 * Gives the Linux recogniser an analysis that always throws, and a single instance shared by the
 * whole process.
 */
#include "Platform/SpeechRecognizer/SystemSpeechRecognizer.hpp"

#include "Platform/SpeechRecognizer/SpeechRecognizerError.hpp"

namespace platform {

void SystemSpeechRecognizer::analyze(const std::string&, SpeechTranscriberPreset, const std::vector<AudioPCMBuffer>&,
                                     const ResultHandler&) {
  throw SpeechRecognizerError::unavailable();
}

std::shared_ptr<SpeechRecognizer> SystemSpeechRecognizer::shared() {
  // A function-local static, so it is built once on the first call, thread-safely under C++ rules,
  // and handed to every later caller.
  static const auto recognizer = std::make_shared<SystemSpeechRecognizer>();
  return recognizer;
}

}  // namespace platform
