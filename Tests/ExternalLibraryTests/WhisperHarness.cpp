/*
 * Loads a whisper.cpp model and runs one transcription through it in the configuration the Whisper
 * engine uses, so tests can check the library itself. loadWhisperModel silences the library's log
 * once per process, then builds a context whose unique_ptr frees it with whisper_free. transcribe
 * decodes a sample buffer greedily and joins the segment texts. sineWave supplies 16 kHz input for
 * it.
 */
#include "ExternalLibraryTests/WhisperHarness.hpp"

#include <whisper.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace externaltests {
namespace {

// Matches the library's log callback signature and ignores level, text and user data alike.
void discard(enum wsp_ggml_log_level, const char*, void*) {}

}  // namespace

void WhisperContextDeleter::operator()(whisper_context* context) const { whisper_free(context); }

WhisperContext loadWhisperModel(const std::filesystem::path& file) {
  static std::once_flag silenced;
  // call_once lets tests running in parallel install the callback exactly once, and it runs before
  // whisper_init so loading messages are discarded too.
  std::call_once(silenced, [] { whisper_log_set(discard, nullptr); });
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  // A refused file gives a null context, so the returned WhisperContext is empty and callers test
  // it.
  return WhisperContext(whisper_init_from_file_with_params(file.c_str(), params));
}

WhisperResult transcribe(whisper_context* context, const std::vector<float>& samples) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  // One thread: ggml's workers spin while they wait, so several decodes at once (tests run in
  // parallel) on a small machine slow each other down many times over.
  params.n_threads = 1;
  params.translate = false;
  // Keeps text from earlier decodes on the same context out of the prompt, so results do not
  // depend on test order.
  params.no_context = true;
  params.single_segment = true;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  params.language = "en";
  params.initial_prompt = nullptr;

  WhisperResult result;
  result.status = whisper_full(context, params, samples.data(), static_cast<int>(samples.size()));
  // On failure, segments stays 0 and text stays empty.
  if (result.status != 0) return result;
  result.segments = whisper_full_n_segments(context);
  for (int i = 0; i < result.segments; ++i) {
    // A segment with null text is skipped rather than appended.
    if (const char* text = whisper_full_get_segment_text(context, i)) result.text += text;
  }
  return result;
}

std::vector<float> sineWave(double seconds, double frequency) {
  constexpr double kRate = 16000;
  // For example, 2.0 seconds gives 32000 samples; a fractional count is truncated.
  std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / kRate));
  }
  return samples;
}

}  // namespace externaltests
