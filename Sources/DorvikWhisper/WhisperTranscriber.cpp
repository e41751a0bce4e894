#include "DorvikWhisper/WhisperTranscriber.hpp"

#include <whisper.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "DorvikCore/InferenceThreads.hpp"
#include "DorvikCore/Vocabulary.hpp"
#include "DorvikWhisper/TranscriberError.hpp"
#include "Platform/Host/ProcessInfo.hpp"

namespace dorvik {
namespace {

void discardLog(enum wsp_ggml_log_level, const char*, void*) {}

// The library logs to standard error unless told otherwise; the application never logs.
void silenceLibraryOnce() {
  static std::once_flag silenced;
  std::call_once(silenced, [] { whisper_log_set(discardLog, nullptr); });
}

}  // namespace

void WhisperTranscriber::ContextDeleter::operator()(whisper_context* context) const { whisper_free(context); }

WhisperTranscriber::WhisperTranscriber(const std::filesystem::path& modelURL, std::string language,
                                       std::optional<int> threads)
    : language_(std::move(language)),
      threads_(std::max(1, threads.value_or(InferenceThreads::count(platform::ProcessInfo::activeProcessorCount())))) {
  silenceLibraryOnce();
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;  // a build without a GPU backend runs on the CPU regardless
  context_.reset(whisper_init_from_file_with_params(modelURL.c_str(), params));
  if (!context_) throw TranscriberError::modelLoadFailed(modelURL.filename().string());
}

WhisperTranscriber::~WhisperTranscriber() = default;

std::string WhisperTranscriber::transcribe(std::span<const float> samples, const std::vector<std::string>& hints) {
  return transcribe(samples, Vocabulary::whisperPrompt(hints));
}

std::string WhisperTranscriber::transcribe(std::span<const float> samples, const std::optional<std::string>& prompt) {
  std::lock_guard guard(lock_);
  // The library counts samples in an int; a longer recording (37 hours) cannot be passed whole,
  // and cutting it short would lose words silently.
  if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw TranscriberError::inferenceFailed(-1);
  }

  // The library keeps the last decode's spectrogram in the context and, given no samples,
  // would decode that one again: the previous recording's words.
  if (samples.empty()) return {};

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = threads_;
  params.translate = false;
  params.no_context = true;  // no text of an earlier decode conditions this one
  params.single_segment = true;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  params.language = language_.c_str();
  params.initial_prompt = prompt ? prompt->c_str() : nullptr;

  const int status = whisper_full(context_.get(), params, samples.data(), static_cast<int>(samples.size()));
  if (status != 0) throw TranscriberError::inferenceFailed(status);

  std::string text;
  const int segments = whisper_full_n_segments(context_.get());
  for (int i = 0; i < segments; ++i) {
    if (const char* segment = whisper_full_get_segment_text(context_.get(), i)) text += segment;
  }
  return text;
}

}  // namespace dorvik
