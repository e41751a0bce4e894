#pragma once

// whisper.cpp driven the way the Whisper engine drives it: library log discarded, context
// created with the GPU requested, greedy single-segment decode, segment texts concatenated.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct whisper_context;

namespace externaltests {

struct WhisperContextDeleter {
  void operator()(whisper_context* context) const;
};
using WhisperContext = std::unique_ptr<whisper_context, WhisperContextDeleter>;

// Installs a log callback that discards every message (once per process), then loads the
// file; null when the library refuses it.
WhisperContext loadWhisperModel(const std::filesystem::path& file);

struct WhisperResult {
  int status = 0;    // of whisper_full
  int segments = 0;
  std::string text;  // every segment's text, joined as the library returns them
};
WhisperResult transcribe(whisper_context* context, const std::vector<float>& samples);

// 16 kHz mono samples of a sine tone at half amplitude.
std::vector<float> sineWave(double seconds, double frequency);

}  // namespace externaltests
