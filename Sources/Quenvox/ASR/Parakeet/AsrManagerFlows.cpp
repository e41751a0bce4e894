// The transcription flow: validation, then one padded window, or the chunker for audio
// longer than one window.

#include <chrono>

#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/SpanAudioSampleSource.hpp"

namespace quenvox {

namespace {

// Seconds elapsed on the manager's injected clock since `start`, so processingTime follows
// whatever clock the manager was built with.
double secondsSince(const platform::Clock& clock, platform::TimePoint start) {
  return std::chrono::duration<double>(clock.now() - start).count();
}

// An empty string counts as blank, because find_first_not_of returns npos when there is nothing to
// find; the result selects calculateConfidence's empty-text value of 0.1.
bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos; }

}  // namespace

ASRResult AsrManager::transcribeWithState(std::span<const float> samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language,
                                          const platform::CancellationToken& cancellation) {
  // Availability is checked before length, so audio that is both too short and given without
  // models reports notInitialized.
  if (!isAvailable()) throw ASRError::notInitialized();
  const auto count = static_cast<std::int64_t>(samples.size());
  if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
  const auto startTime = clock_->now();
  // Exactly 240000 samples still takes the single-window path; longer audio goes to the chunker
  // and leaves decoderState untouched.
  if (count > windowSamples) return transcribeLong(samples, language, startTime, cancellation);

  // The counted length is rounded up to whole encoder frames while that stays within the
  // window; the window is the samples followed by zeros up to 240000.
  const std::int64_t countedLength = frameAlignedLength(count, true);
  const auto inference = executeMLInferenceWithTimings(samples, decoderState,
                                                       {.originalLength = countedLength,
                                                        .windowLength = windowSamples,
                                                        .isLastChunk = true,
                                                        .language = language,
                                                        .cancellation = cancellation});
  const TdtHypothesis& hypothesis = inference.hypothesis;
  ASRResult result;
  // Timed right after inference, so the text, timing and confidence conversions below are not
  // counted.
  result.processingTime = secondsSince(*clock_, startTime);
  result.text = convertTokensToText(hypothesis.ySequence);
  result.tokenTimings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                                           hypothesis.tokenDurations);
  result.confidence = calculateConfidence(static_cast<std::int64_t>(hypothesis.ySequence.size()), isBlank(result.text),
                                          hypothesis.tokenConfidences);
  // Duration comes from the real sample count, not the frame-aligned length passed to the models.
  result.duration = static_cast<double>(count) / static_cast<double>(config_.sampleRate);
  return result;
}

ASRResult AsrManager::transcribeLong(std::span<const float> samples, std::optional<Language> language,
                                     platform::TimePoint startTime, const platform::CancellationToken& cancellation) {
  // The chunker reads the caller's samples in place: they outlive the call.
  const ChunkProcessor processor{.sampleSource = std::make_shared<const SpanAudioSampleSource>(samples),
                                 .totalSamples = static_cast<std::int64_t>(samples.size())};
  // The source wraps the caller's span without copying, so the samples must stay valid until
  // process returns.
  return processor.process(*this, startTime, progressHandler(), language, cancellation);
}

}  // namespace quenvox
