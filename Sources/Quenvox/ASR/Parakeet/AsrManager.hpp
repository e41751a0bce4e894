#pragma once

// The offline Parakeet recogniser: holds a loaded model set (preprocessor, encoder, decoder,
// joint), its vocabulary and the configuration, and turns 16 kHz mono samples, PCM buffers or
// audio files into an ASRResult with token timings and confidence.
//
// Audio of up to one model window (240000 samples, 15 s) is padded to exactly one window and
// decoded in one pass of the inference pipeline: preprocessor -> encoder -> token-and-duration
// decoder. Longer audio goes to the long-audio ChunkProcessor, which decodes chunks with this
// manager's models.
//
// Threads: every operation may run on any thread, and several transcriptions of one manager
// may run at once (the chunker runs its chunks on this very manager). The stored fields are
// guarded by one internal mutex held only to read or swap them, never across a model
// prediction, a wait or a callback; each transcription works on its own samples, arrays and
// decoder state, with the models it found when it began.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLPredictionOptions.hpp"
#include "Quenvox/ASR/Parakeet/AsrModels.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Quenvox/ASR/Parakeet/InferenceLengthPolicy.hpp"
#include "Quenvox/ASR/Shared/ASRConfig.hpp"
#include "Quenvox/ASR/Shared/ASRResult.hpp"
#include "Quenvox/ASR/Shared/TdtDecoderState.hpp"
#include "Quenvox/ASR/Shared/TdtHypothesis.hpp"
#include "Quenvox/ASR/Shared/TokenTiming.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/Shared/Language.hpp"
#include "Quenvox/Shared/ProgressEmitter.hpp"

namespace quenvox {

class AsrManager {
 public:
  using InferenceLengthPolicy = quenvox::InferenceLengthPolicy;
  using Model = AsrModels::Model;

  // What one pass of the inference pipeline takes besides the samples and the decoder state.
  struct InferenceOptions {
    // Leading samples that are real audio; absent: all of the window.
    std::optional<std::int64_t> originalLength{};
    // Encoder frames that hold real audio; absent: ceil(length / 1280).
    std::optional<std::int64_t> actualAudioFrames{};
    // Zeros follow the samples up to this many; the window the models see is the larger of
    // this and the sample count.
    std::int64_t windowLength = 0;
    // Passed to the decoder unchanged (see TdtDecodeOptions).
    std::int64_t contextFrameAdjustment = 0;
    bool isLastChunk = false;
    std::int64_t globalFrameOffset = 0;
    // Steers the decoder's script filters; used only by the v3-family models.
    std::optional<Language> language{};
    std::optional<std::int64_t> emitTokensAfterGlobalFrame{};
    std::optional<std::int64_t> initialTimeIndexOverride{};
    // Checked before the preprocessor and encoder runs and before every joint step.
    platform::CancellationToken cancellation{};
    // Decimals of the seconds of speech in the line that logs a recovered empty decode.
    int recoveryLogDecimals = 1;
  };

  struct InferenceResult {
    TdtHypothesis hypothesis;
    std::int64_t encoderSequenceLength = 0;  // valid encoder frames as the encoder reports them
  };

  struct FrameAlignedAudio {
    std::vector<float> samples;
    std::int64_t frameAlignedLength = 0;
  };

  // A token id with its encoder frame (-1: unknown), for matching repeated tokens.
  struct TimedToken {
    std::int64_t tokenId = 0;
    std::int64_t timestamp = -1;
    bool operator==(const TimedToken&) const = default;
  };

  // The samples of one model window: 15 s at 16 kHz.
  static constexpr std::int64_t windowSamples = ASRConstants::maxModelSamples;

  // With models, records them as loadModels() does (without its log lines). Then warms the
  // shared array cache with the arrays of one window (a [1, 240000] float32 audio array, its
  // [1] int32 length and a [2, 1, 640] float32 decoder state tensor), so that the first
  // transcription does not allocate them, and opens a progress session.
  explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig, std::optional<AsrModels> models = std::nullopt,
                      std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>());
  AsrManager(const AsrManager&) = delete;
  AsrManager& operator=(const AsrManager&) = delete;

  // --- State ---

  const AppLogger& logger() const { return logger_; }
  const ASRConfig& config() const { return config_; }
  const platform::Clock& clock() const { return *clock_; }

  // The recorded model set (null without models) and its four models.
  std::shared_ptr<const AsrModels> asrModels() const;
  Model preprocessorModel() const;
  Model encoderModel() const;
  Model decoderModel() const;
  Model jointModel() const;
  std::optional<AsrModelVersion> modelVersion() const;
  // 1 for tdtCtc110m models, otherwise 2.
  std::int64_t decoderLayerCount() const;
  // The models' vocabulary and its sentence-final punctuation ids; they stay when the models
  // are cleaned up.
  std::shared_ptr<const TokenVocabulary> vocabulary() const;
  std::shared_ptr<const std::set<int>> punctuationTokenIds() const;
  // The options of every preprocessor and encoder prediction: no output backings.
  const platform::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }

  std::int64_t parallelChunkConcurrency() const { return config_.parallelChunkConcurrency; }
  bool dualDecodeArbitration() const { return config_.dualDecodeArbitration; }
  bool seamGapRepair() const { return config_.seamGapRepair; }
  double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds; }
  // Whether long-audio chunks carry mel context: the configuration's override, else false
  // for v3, redux and ultra models and true otherwise.
  bool melChunkContext() const;

  // A decoder and a joint, and the front end the version needs: the preprocessor alone for a
  // fused encoder (or no recorded set), the preprocessor and the encoder otherwise.
  bool isAvailable() const;

  // The stream of the current progress session (starting one when none is open): fractions
  // in 0...1 of a transcription of more than one window, ending with 1.0 or its error.
  ProgressEmitter::Stream transcriptionProgressStream();

  // Records a model set (replacing any), its vocabulary and punctuation ids. Never throws.
  void loadModels(AsrModels models);
  // Empties the shared array cache; models, vocabulary and configuration stay.
  void reset();
  // Releases the models and empties the shared array cache; vocabulary and configuration stay.
  void cleanup();

  // --- Transcription ---

  // The main entry: 16 kHz mono samples of any length. The decoder state is carried across
  // calls by the caller and advanced in place by audio of up to one window. Audio of more
  // than one window reports progress on the progress stream. Throws ASRError::notInitialized
  // without models, ASRError::invalidAudioData for less than 0.3 s, and the errors of the
  // pipeline and the chunker unchanged.
  ASRResult transcribe(std::span<const float> samples, TdtDecoderState& decoderState,
                       std::optional<Language> language = std::nullopt,
                       const platform::CancellationToken& cancellation = {});
  // A PCM buffer in any format, converted to 16 kHz mono first (conversion errors pass on).
  ASRResult transcribe(const platform::AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                       std::optional<Language> language = std::nullopt,
                       const platform::CancellationToken& cancellation = {});
  // An audio file: decoded in memory, or through transcribeDiskBacked when streaming is on
  // and it holds more than config.streamingThreshold samples at the target rate.
  ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                       std::optional<Language> language = std::nullopt,
                       const platform::CancellationToken& cancellation = {});
  // A file of any length, converted into a temporary memory-mapped sample file that the
  // chunker reads chunk by chunk (each chunk from a fresh decoder state). The temporary file
  // is removed on every path.
  ASRResult transcribeDiskBacked(const std::filesystem::path& file, std::optional<Language> language = std::nullopt,
                                 const platform::CancellationToken& cancellation = {});

  // The flow behind every in-memory entry: validation, then one padded window for audio of
  // up to 240000 samples (the decoder state advanced), or the chunker for longer audio (the
  // decoder state untouched).
  ASRResult transcribeWithState(std::span<const float> samples, TdtDecoderState& decoderState,
                                std::optional<Language> language = std::nullopt,
                                const platform::CancellationToken& cancellation = {});

  // --- Streaming windows ---

  // One window of a live stream decoded, with what the previous windows already hold removed.
  struct WindowResult {
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> timestamps;  // encoder frames from the window's start
    std::vector<float> confidences;
    std::int64_t encoderSequenceLength = 0;
    // Trailing ids of the previous tokens the caller removes before appending `tokens`.
    std::int64_t droppedPreviousTokens = 0;
  };
  // Decodes one window (zero-padded to 240000 samples) of a stream whose earlier windows gave
  // `previousTokens` (with their global frames when known). With frames, the decoder restarts
  // from a fresh state a little before the previous trailing word and emits only from there;
  // the word both windows hold is reconciled, and a repeated run of tokens is removed. The
  // caller's state is advanced (or replaced by the fresh one of a restart). Throws the
  // pipeline's errors; no partial result.
  WindowResult transcribeChunk(std::span<const float> samples, TdtDecoderState& decoderState,
                               const std::vector<std::int64_t>& previousTokens,
                               const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps,
                               std::int64_t globalFrameOffset, bool isLastChunk,
                               std::optional<Language> language = std::nullopt,
                               const platform::CancellationToken& cancellation = {});

  struct DeduplicatedTokens {
    std::vector<std::int64_t> deduped;
    std::int64_t removedCount = 0;
    bool operator==(const DeduplicatedTokens&) const = default;
  };
  // The current ids without the prefix the previous ones already hold: a punctuation id
  // repeated across the seam, then the longest suffix-prefix overlap (at most maxOverlap), or
  // else the longest run shared by the previous tail and the current start together with
  // everything before it. Tokens match by id and, when both frames are known, frames within
  // `frameTolerance`.
  DeduplicatedTokens removeDuplicateTokenSequence(const std::vector<std::int64_t>& previous,
                                                  const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
                                                  const std::optional<std::vector<std::int64_t>>& previousTimestamps,
                                                  const std::optional<std::vector<std::int64_t>>& currentTimestamps,
                                                  std::int64_t frameTolerance,
                                                  const std::set<int>* punctuationTokens) const;

  // --- Inference pipeline ---

  // One window through the models, with the empty-decode recovery of the v3 family: when a
  // pass over at least 2 s of audible audio decodes to nothing at all, it is retried under
  // the recovery policies from a copy of the state it began with, and the first credible
  // retry wins (its state becomes the caller's). Throws ASRError::notInitialized without the
  // models, ASRError::processingFailed for a malformed encoder input or output or bad
  // lengths, platform::CancellationError, and the runtime's and decoder's errors.
  InferenceResult executeMLInferenceWithTimings(std::span<const float> samples, TdtDecoderState& decoderState,
                                                const InferenceOptions& options);

  // The retry order of an empty decode: encoderFull, preprocessorFull, trimmedTail,
  // encoderFull+trimmedTail, preprocessorFull+trimmedTail.
  static const std::array<InferenceLengthPolicy, 5>& emptyDecodeRecoveryPolicies();
  // At least 32000 samples of the first min(count, actualLength), with an RMS of 0.003 or more.
  static bool shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength);
  // More than one token with a mean confidence of at least 0.7.
  static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
  // A "mel_length" that covers every frame of a three-dimensional "mel"; any other input is
  // returned as it is. Throws the runtime's array errors.
  static std::shared_ptr<const platform::MLFeatureProvider> declaringFullMelLength(
      std::shared_ptr<const platform::MLFeatureProvider> input);
  // ceil(n / 1280) x 1280 when alignment is allowed, that exceeds n and stays within one
  // window; n otherwise.
  static std::int64_t frameAlignedLength(std::int64_t sampleCount, bool allowAlignment);
  // The samples zero-extended to frameAlignedLength.
  static FrameAlignedAudio frameAlignedAudio(std::span<const float> samples, bool allowAlignment);

  // The preprocessor's input: "audio_signal" [1, n] float32 (from the shared array cache)
  // holding the samples, and "audio_length" [1] int32 holding `actualLength` or n. Hand the
  // arrays back with returnPreprocessorInput() once the pass is over.
  std::shared_ptr<platform::MLFeatureProvider> preparePreprocessorInput(std::span<const float> samples,
                                                                        std::optional<std::int64_t> actualLength);
  static void returnPreprocessorInput(const platform::MLFeatureProvider& input);

  // --- Tokens, timings and confidence ---

  // The pieces of the ids joined, every word mark "▁" made a space, spaces and tabs trimmed
  // at both ends. Ids without a piece are dropped.
  std::string convertTokensToText(const std::vector<std::int64_t>& ids) const;
  // The mean token probability within 0.1...1; 0.1 for an empty text; 0.5 (with a warning)
  // when the probabilities are missing or do not match the tokens.
  float calculateConfidence(std::int64_t tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;
  // One timing per token, in time order: start = (frame - emission delay) x 0.08 s, never
  // before 0; the end from the token's duration, else the next token's start, else 80 ms on.
  // The delay is read from TDT_EMISSION_DELAY_FRAMES on each call (default 1 frame). Empty
  // when the lists do not match the ids.
  std::vector<TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                              const std::vector<std::int64_t>& timestamps,
                                              const std::vector<float>& confidences,
                                              const std::vector<std::int64_t>& tokenDurations) const;
  // The ids with their timestamps when there are as many, otherwise each with -1.
  static std::vector<TimedToken> timed(const std::vector<std::int64_t>& ids,
                                       const std::optional<std::vector<std::int64_t>>& timestamps);
  // Equal ids whose frames are within `frameTolerance` of each other, or either unknown.
  static bool tokensMatch(const TimedToken& a, const TimedToken& b, std::int64_t frameTolerance);

 private:
  // What the mutex guards, read as one snapshot.
  struct Loaded {
    std::shared_ptr<const AsrModels> models;
    std::shared_ptr<const TokenVocabulary> vocabulary;
    std::shared_ptr<const std::set<int>> punctuationTokenIds;
  };
  Loaded loaded() const;
  void record(AsrModels models);
  static bool isAvailable(const AsrModels* models);
  // shouldRecoverEmptyDecode over a window of the samples followed by zeros.
  static bool windowIsRecoverable(std::span<const float> samples, std::int64_t windowLength, std::int64_t actualLength);

  InferenceResult runInference(std::span<const float> samples, InferenceLengthPolicy policy,
                               TdtDecoderState& decoderState, const InferenceOptions& options);
  std::shared_ptr<const platform::MLFeatureProvider> prepareEncoderInput(
      const platform::MLModel& encoder, std::shared_ptr<const platform::MLFeatureProvider> preprocessorOutput,
      const platform::MLFeatureProvider& originalInput) const;
  // The preprocessor input of a window: the samples, zeros up to `windowLength`, and the
  // valid length.
  std::shared_ptr<platform::MLFeatureProvider> prepareWindowInput(std::span<const float> samples,
                                                                  std::int64_t windowLength, std::int64_t actualLength);
  ASRResult transcribeLong(std::span<const float> samples, std::optional<Language> language,
                           platform::TimePoint startTime, const platform::CancellationToken& cancellation);
  // Reports the chunker's fractions on the progress session while the emitter lives.
  ChunkProcessor::ProgressHandler progressHandler() const;
  // Runs a long transcription inside a progress session, ended with its outcome.
  template <class Work>
  ASRResult withProgressSession(bool opens, Work&& work);

  AppLogger logger_;
  const ASRConfig config_;
  const std::shared_ptr<const platform::Clock> clock_;
  const AudioConverter audioConverter_;
  const std::shared_ptr<ProgressEmitter> progressEmitter_;
  const platform::MLPredictionOptions predictionOptions_;

  mutable std::mutex lock_;
  Loaded loaded_;
};

}  // namespace quenvox
