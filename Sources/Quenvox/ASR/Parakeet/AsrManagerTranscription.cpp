// The transcription entries: samples, PCM buffers, files in memory and files on disk, with
// the progress session of audio longer than one window.

#include <cmath>
#include <limits>

#include "Platform/AudioConversion/AudioFile.hpp"
#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/AudioSourceFactory.hpp"

namespace quenvox {

// When opens is false, the work runs without any session. Otherwise the session is ensured first
// and then finished on success. On an exception the session is failed with that exception and the
// exception is rethrown, so the caller still sees it.
template <class Work>
ASRResult AsrManager::withProgressSession(bool opens, Work&& work) {
  if (!opens) return work();
  progressEmitter_->ensureSession();
  try {
    ASRResult result = work();
    progressEmitter_->finishSession();
    return result;
  } catch (...) {
    progressEmitter_->failSession(std::current_exception());
    throw;
  }
}

ChunkProcessor::ProgressHandler AsrManager::progressHandler() const {
  // Weak, so that a report arriving late neither keeps the emitter alive nor reaches a
  // discarded manager's stream.
  return [emitter = std::weak_ptr<ProgressEmitter>(progressEmitter_)](double fraction) {
    if (const auto live = emitter.lock()) live->report(fraction);
  };
}

ASRResult AsrManager::transcribe(std::span<const float> samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const platform::CancellationToken& cancellation) {
  // A progress session opens only for audio longer than one window.
  return withProgressSession(static_cast<std::int64_t>(samples.size()) > windowSamples,
                             [&] { return transcribeWithState(samples, decoderState, language, cancellation); });
}

ASRResult AsrManager::transcribe(const platform::AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const platform::CancellationToken& cancellation) {
  // The buffer is resampled first. The session decision is then made on the resampled sample count
  // by the samples overload.
  const auto samples = audioConverter_.resampleBuffer(buffer);
  return transcribe(samples, decoderState, language, cancellation);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const platform::CancellationToken& cancellation) {
  // With streaming disabled, the whole file is resampled into memory, whatever its length.
  if (!config_.streamingEnabled) {
    return transcribe(audioConverter_.resampleAudioFile(file), decoderState, language, cancellation);
  }
  const auto reader = platform::AudioFile::open(file);
  // Samples at the target rate: the file's frames scaled by the ratio of the rates.
  const double estimate = std::ceil(static_cast<double>(reader->frameLength()) *
                                    static_cast<double>(config_.sampleRate) / reader->processingFormat().sampleRate());
  if (estimate > static_cast<double>(config_.streamingThreshold)) {
    // The disk-backed path takes no decoder state, so the decoderState argument is unused here.
    return transcribeDiskBacked(file, language, cancellation);
  }
  // The reader that is already open is passed on, so the file is not opened a second time.
  return transcribe(audioConverter_.resampleAudioFile(*reader), decoderState, language, cancellation);
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file, std::optional<Language> language,
                                           const platform::CancellationToken& cancellation) {
  if (!isAvailable()) throw ASRError::notInitialized();
  const auto startTime = clock_->now();
  // The rate must be positive and must fit in an int, because makeDiskBackedSource takes an int.
  if (config_.sampleRate <= 0 || config_.sampleRate > std::numeric_limits<int>::max()) {
    throw ASRError::processingFailed("Invalid sample rate: " + std::to_string(config_.sampleRate));
  }
  const AudioSourceFactory factory;
  const auto source = std::make_shared<const DiskBackedAudioSampleSource>(
      factory.makeDiskBackedSource(file, static_cast<int>(config_.sampleRate)).source);
  // The temporary sample file goes on every path.
  struct Removal {
    const DiskBackedAudioSampleSource& source;
    ~Removal() { source.cleanup(); }
  } removal{*source};

  const std::int64_t count = source->sampleCount();
  // Audio that is too short is rejected before any progress session opens.
  if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
  return withProgressSession(count > windowSamples, [&] {
    const ChunkProcessor processor{.sampleSource = source, .totalSamples = count};
    return processor.process(*this, startTime, progressHandler(), language, cancellation);
  });
}

}  // namespace quenvox
