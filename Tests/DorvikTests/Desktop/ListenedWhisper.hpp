#pragma once

// The application's own engines for the end-to-end tests of dictation, with the Whisper engine
// listened to: what it answered and how much audio it got. A random-weight model recognises
// nothing, so these tests check what the rest of the road makes of whatever it answered.

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Dorvik/EngineFactory.hpp"
#include "DorvikWhisper/WhisperTranscriber.hpp"

namespace dictationtest {

// The Whisper engine, with a record of what it answered and how much audio it got. Where the
// test says what the user said (a command a random-weight model cannot recognise), that is
// the answer instead, after the model has still run on the audio. It transcribes on the
// controller's work queue.
class ListenedEngine final : public dorvik::SpeechEngine {
 public:
  explicit ListenedEngine(std::shared_ptr<dorvik::SpeechEngine> whisper) : whisper_(std::move(whisper)) {}

  std::string transcribe(std::span<const float> samples, const std::vector<std::string>& hints) override {
    std::string text = whisper_->transcribe(samples, hints);
    std::lock_guard lock(mutex_);
    if (!heard_.empty()) {
      text = heard_.front();
      heard_.pop_front();
    }
    answers_.push_back(text);
    sampleCounts_.push_back(samples.size());
    return text;
  }

  void userSaid(std::string text) {
    std::lock_guard lock(mutex_);
    heard_.push_back(std::move(text));
  }
  std::vector<std::string> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::vector<std::size_t> sampleCounts() const {
    std::lock_guard lock(mutex_);
    return sampleCounts_;
  }

 private:
  std::shared_ptr<dorvik::SpeechEngine> whisper_;
  mutable std::mutex mutex_;
  std::deque<std::string> heard_;
  std::vector<std::string> answers_;
  std::vector<std::size_t> sampleCounts_;
};

// The application's own engines, with the Whisper engine listened to. It decodes on one
// thread: a test shares the machine, and ggml's threads wait for each other at every step.
class ListenedFactory final : public dorvik::EngineFactory {
 public:
  std::shared_ptr<dorvik::SpeechEngine> whisper(const std::filesystem::path& file, const std::string& language) override {
    engine = std::make_shared<ListenedEngine>(std::make_shared<dorvik::WhisperTranscriber>(file, language, 1));
    return engine;
  }
  std::shared_ptr<dorvik::SpeechEngine> parakeet(const std::string& id, const std::filesystem::path& folder,
                                                 const std::optional<std::string>& language) override {
    return standard_.parakeet(id, folder, language);
  }
  std::shared_ptr<dorvik::LocalTextGenerator> localGenerator(const std::filesystem::path& file) override {
    return standard_.localGenerator(file);
  }

  std::shared_ptr<ListenedEngine> engine;

 private:
  dorvik::StandardEngineFactory standard_;
};

}  // namespace dictationtest
