#pragma once

// The offline engine of the unified Parakeet model: a whole recording is cut into windows of
// just under 15 s that overlap by 2 s, each window is encoded with the full-context encoder and
// decoded from a fresh decoder state, and the windows' tokens are joined across their overlaps
// with the long-audio chunker's merge. The text can be rescored against a custom vocabulary.
//
// Behind the streaming-engine contract it buffers the audio and transcribes all of it in
// finish(); audio appended while finish() runs is kept for the next finish().
//
// Threads: operations (loading, transcribing, finishing, resetting, configuring boosting) run
// one at a time; appendAudio() and the getters never wait for them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAudioInbox.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedEngine.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "Quenvox/ASR/Shared/TokenTiming.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/UnifiedEncoderPrecision.hpp"

namespace quenvox {


class UnifiedAsrManager final : public UnifiedEngine {
 public:
  struct TranscriptionWithTimings {
    std::string text;
    // The decoded tokens' timings, also when the text was rescored.
    std::vector<TokenTiming> tokenTimings;
    bool operator==(const TranscriptionWithTimings&) const = default;
  };

  // Without a configuration: CPU and Neural Engine with low-precision GPU accumulation. Of
  // `config` only the sample rate, frame size, mel bands and decoder constants matter. Loads
  // nothing. Throws std::invalid_argument for a geometry no engine can run.
  UnifiedAsrManager(std::optional<platform::MLModelConfiguration> configuration, UnifiedConfig config,
                    UnifiedEncoderPrecision encoderPrecision);
  ~UnifiedAsrManager() override;

  // Rescores every transcript against `vocabulary` from now on (replacing an earlier one). The
  // session's errors are thrown and nothing changes.
  void configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                   std::optional<VocabularyRescorer::Config> config = std::nullopt);

  // The text of 16 kHz mono samples. Before loading: ASRError::notInitialized; the error of
  // any window ends the whole call.
  std::string transcribe(std::span<const float> samples, const platform::CancellationToken& cancellation = {});
  // The same for a buffer in any format, converted first (its error thrown).
  std::string transcribe(const platform::AudioPCMBuffer& buffer, const platform::CancellationToken& cancellation = {});
  TranscriptionWithTimings transcribeWithTimings(std::span<const float> samples,
                                                 const platform::CancellationToken& cancellation = {});

  // "Parakeet Unified 0.6B (offline 15s batch)".
  std::string displayName() const override;
  void appendAudio(const platform::AudioPCMBuffer& buffer) override;
  // Decodes nothing: the recording is transcribed whole in finish().
  void processBufferedAudio(const platform::CancellationToken& cancellation = {}) override;
  // Transcribes everything appended so far and forgets it; the text becomes the partial
  // transcript and goes to the callback. On an error the audio stays for another try.
  std::string finish(const platform::CancellationToken& cancellation = {}) override;
  // Forgets the audio and the last transcript and resets the decoder; keeps the models, the
  // boosting vocabulary and the callback. Throws when the decoder state cannot be re-created.
  void reset() override;
  void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
  // The transcript of the last successful finish().
  std::string getPartialTranscript() const override;

 private:
  using TimedTokens = ChunkProcessor::TimedTokens;

  Loading loading() const override;
  // The windows' tokens merged across their overlaps, in time order.
  TimedTokens decodedTokens(std::span<const float> samples, const platform::CancellationToken& cancellation);
  TimedTokens transcribeWindow(std::span<const float> samples, std::int64_t chunkStart, std::int64_t chunkEnd);
  std::string text(const TimedTokens& tokens) const;
  std::vector<TokenTiming> tokenTimings(const TimedTokens& tokens, double clipSeconds) const;
  TranscriptionWithTimings transcribeLocked(std::span<const float> samples, const platform::CancellationToken& cancellation);

  const UnifiedBatchLayout layout_;
  const AudioConverter audioConverter_;
  StreamingAudioInbox inbox_;

  // Operation state: touched only while an operation holds the gate.
  std::vector<float> bufferedSamples_;  // audio taken for the next finish()
  std::vector<float> window_;           // the padded window handed to the mel front end

  // Shared with the getters, under lock_.
  std::string lastTranscript_;
  PartialTranscriptCallback partialCallback_;
  std::shared_ptr<const VocabularyBoosting> vocabularyBoosting_;
};

}  // namespace quenvox
