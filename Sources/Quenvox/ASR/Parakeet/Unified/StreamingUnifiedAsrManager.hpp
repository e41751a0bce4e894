#pragma once

// The streaming engine of the unified Parakeet model: audio is cut into overlapping encoder
// windows (decoded context, a chunk of new frames, look-ahead), each window runs through the
// mel front end and the encoder, and exactly its new frames are decoded with the decoder state
// carried from window to window. Tokens, once emitted, are final. finish() decodes the
// held-back look-ahead.
//
// With vocabulary boosting configured, the transcript is cut into closed segments of about
// 15 s that are rescored against the vocabulary while later audio keeps streaming; finish()
// rescores everything left.
//
// Threads: operations (loading, decoding, finishing, resetting, configuring boosting) run one
// at a time; appendAudio() and the getters never wait for them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAudioInbox.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedEngine.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedMelFrameCache.hpp"
#include "Quenvox/UnifiedEncoderPrecision.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Quenvox/ASR/Shared/TokenTiming.hpp"
#include "Quenvox/ASR/Shared/WordTiming.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {


class StreamingUnifiedAsrManager final : public UnifiedEngine {
 public:
  // Without a configuration: CPU and Neural Engine with low-precision GPU accumulation. Loads
  // nothing. Throws std::invalid_argument for a geometry no engine can run.
  StreamingUnifiedAsrManager(std::optional<platform::MLModelConfiguration> configuration, UnifiedConfig config,
                             UnifiedEncoderPrecision encoderPrecision);
  ~StreamingUnifiedAsrManager() override;

  // Rescores closed segments against `vocabulary` from now on (replacing an earlier
  // vocabulary). The session's errors are thrown and nothing changes.
  void configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                   std::optional<VocabularyRescorer::Config> config = std::nullopt);

  // The decoder's token timings (seconds since the last reset) not taken yet, and as words.
  std::vector<TokenTiming> consumeTokenTimings();
  std::vector<WordTiming> consumeWordTimings();

  // "Parakeet Unified 0.6B (2080ms)".
  std::string displayName() const override;
  void appendAudio(const platform::AudioPCMBuffer& buffer) override;
  // Decodes every window that is due, then rescores a closed segment when boosting is on.
  // Before loading: ASRError::notInitialized. A failed window ends the call with its error;
  // the windows before it stay decoded and the next call goes on after it.
  void processBufferedAudio(const platform::CancellationToken& cancellation = {}) override;
  // Decodes the rest (the final window flushes the look-ahead), rescores everything left and
  // returns the transcript. Later calls plan no window until reset().
  std::string finish(const platform::CancellationToken& cancellation = {}) override;
  // Forgets audio, transcript and decoder state; keeps the models, the boosting vocabulary,
  // the callback and the configuration. Throws when the decoder state cannot be re-created.
  void reset() override;
  void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
  std::string getPartialTranscript() const override;

 private:
  Loading loading() const override;
  // Moves queued audio into the sample buffer (and the boosting audio).
  void drainInbox();
  void decodeDueWindows(bool isFinal, const platform::CancellationToken& cancellation);
  void processWindow(const UnifiedStreamingWindower::WindowPlan& plan);
  void trimSamples();
  void maybeRescoreSegment(bool force, const platform::CancellationToken& cancellation);
  void dropVocabAudio(std::int64_t count);
  std::string currentTranscriptLocked() const;
  void notify();

  const AudioConverter audioConverter_;
  StreamingAudioInbox inbox_;

  // Operation state: touched only while an operation holds the gate.
  std::vector<float> samples_;  // audio not yet trimmed
  std::int64_t samplesGlobalStart_ = 0;  // absolute index of samples_[0]
  UnifiedStreamingWindower windower_;
  UnifiedMelFrameCache melFrames_;  // the mel frames of the sliding window
  std::vector<UnifiedRnntDecoder::Emission> emissions_;
  std::vector<float> vocabAudio_;  // audio kept for rescoring
  std::int64_t vocabAudioGlobalStart_ = 0;

  // Shared with the getters, under lock_.
  std::string transcriptCache_;  // the text while boosting is off
  std::vector<TokenTiming> pendingTokenTimings_;
  PartialTranscriptCallback partialCallback_;
  std::shared_ptr<const VocabularyBoosting> vocabularyBoosting_;
  std::string rescoredTranscript_;  // committed text while boosting is on
  std::vector<TokenTiming> vocabTimings_;  // tokens not yet committed
};

}  // namespace quenvox
