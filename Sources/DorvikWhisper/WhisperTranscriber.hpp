#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DorvikCore/SpeechEngine.hpp"

struct whisper_context;

namespace dorvik {

// The speech engine that runs a Whisper GGML model through whisper.cpp. One context is
// created from the model file and serves every decode of the engine's life; decodes take
// turns on it.
class WhisperTranscriber final : public SpeechEngine {
 public:
  // Loads the model; `language` is the Whisper code every decode runs with ("en"; see
  // WhisperLanguages::whisperCode). `threads` is the CPU threads of a decode, by default
  // InferenceThreads' rule for this machine. Throws TranscriberError::modelLoadFailed.
  WhisperTranscriber(const std::filesystem::path& modelURL, std::string language,
                     std::optional<int> threads = std::nullopt);
  ~WhisperTranscriber() override;
  WhisperTranscriber(const WhisperTranscriber&) = delete;
  WhisperTranscriber& operator=(const WhisperTranscriber&) = delete;

  // The hints become the initial prompt (Vocabulary::whisperPrompt).
  std::string transcribe(std::span<const float> samples, const std::vector<std::string>& hints) override;

  // One greedy single-segment decode of 16 kHz mono samples: the segment texts concatenated
  // as the library gives them. Waits while another decode runs. Throws
  // TranscriberError::inferenceFailed.
  std::string transcribe(std::span<const float> samples, const std::optional<std::string>& prompt);

  const std::string& language() const { return language_; }
  int threads() const { return threads_; }

 private:
  struct ContextDeleter {
    void operator()(whisper_context* context) const;
  };

  std::unique_ptr<whisper_context, ContextDeleter> context_;
  std::mutex lock_;  // held for the whole of one decode
  std::string language_;
  int threads_;
};

}  // namespace dorvik
