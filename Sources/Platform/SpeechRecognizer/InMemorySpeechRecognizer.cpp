/*
 * A recognizer whose answers are set from outside: availability, locales, audio format, and a
 * script that maps each analysis to results. One mutex guards every field. analyze records each
 * call so that analyses() can report what was asked, then runs the script.
 */
#include "Platform/SpeechRecognizer/InMemorySpeechRecognizer.hpp"

namespace platform {

// Until setScript is called, the script yields no results, so an analysis is only recorded.
InMemorySpeechRecognizer::InMemorySpeechRecognizer()
    : format_(AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 16000, 1, false)),
      script_([](const Analysis&) { return std::vector<SpeechTranscriptionResult>{}; }) {}

// Each getter answers a copy taken under the lock, so it never sees a setter half done.
bool InMemorySpeechRecognizer::isAvailable() const {
  std::lock_guard guard(mutex_);
  return available_;
}

std::vector<std::string> InMemorySpeechRecognizer::installedLocales() const {
  std::lock_guard guard(mutex_);
  return installed_;
}

std::vector<std::string> InMemorySpeechRecognizer::supportedLocales() const {
  std::lock_guard guard(mutex_);
  return supported_;
}

// Ignores the locale and preset: every request gets the same format, and setAudioFormat(nullopt)
// makes it answer nothing.
std::optional<AudioFormat> InMemorySpeechRecognizer::bestAvailableAudioFormat(const std::string&,
                                                                              SpeechTranscriberPreset) const {
  std::lock_guard guard(mutex_);
  return format_;
}

void InMemorySpeechRecognizer::analyze(const std::string& locale, SpeechTranscriberPreset preset,
                                       const std::vector<AudioPCMBuffer>& input, const ResultHandler& onResult) {
  Analysis analysis{locale, preset, input};
  Script script;
  {
    std::lock_guard guard(mutex_);
    analyses_.push_back(analysis);
    // The script is copied under the lock, so a setScript during the run does not change the one
    // in use.
    script = script_;
  }
  // Outside the lock: a script may take its time, and analyses on other threads go on.
  for (const auto& result : script(analysis)) onResult(result);
}

void InMemorySpeechRecognizer::setAvailable(bool available) {
  std::lock_guard guard(mutex_);
  available_ = available;
}

void InMemorySpeechRecognizer::setInstalledLocales(std::vector<std::string> locales) {
  std::lock_guard guard(mutex_);
  installed_ = std::move(locales);
}

void InMemorySpeechRecognizer::setSupportedLocales(std::vector<std::string> locales) {
  std::lock_guard guard(mutex_);
  supported_ = std::move(locales);
}

void InMemorySpeechRecognizer::setAudioFormat(std::optional<AudioFormat> format) {
  std::lock_guard guard(mutex_);
  format_ = std::move(format);
}

void InMemorySpeechRecognizer::setScript(Script script) {
  std::lock_guard guard(mutex_);
  script_ = std::move(script);
}

// Answers a copy, in the order in which the analyses took the lock.
std::vector<InMemorySpeechRecognizer::Analysis> InMemorySpeechRecognizer::analyses() const {
  std::lock_guard guard(mutex_);
  return analyses_;
}

}  // namespace platform
