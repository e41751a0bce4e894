#pragma once

// Live transcription of one audio source with the offline Parakeet recogniser, which takes at
// most 15 s per call: the stream is cut into overlapping windows (left context, a centre chunk
// of new audio, right look-ahead) that are decoded one after another while the decoder state
// and the tokens emitted so far are carried from window to window. The transcript has two
// parts: confirmed text, which no longer changes, and volatile text, which later windows may
// still revise. After every window an update goes to the current reader of
// transcriptionUpdates(). Optional vocabulary boosting rescores each window's text.
//
//   SlidingWindowAsrManager manager(SlidingWindowAsrConfig::streaming);
//   manager.loadModels(models);
//   auto updates = manager.transcriptionUpdates();
//   manager.startStreaming(AudioSource::microphone);
//   manager.streamAudio(buffer);            // from the audio thread; never waits
//   const std::string text = manager.finish();
//
// Threads: streamAudio() only queues the buffer; a recogniser thread, started by
// startStreaming(), converts the queued buffers and decodes the windows. Operations that
// change the window state (loading, starting, resetting, boosting set-up) wait for the window
// being decoded; the getters never wait for a window. A manager transcribes one stream:
// finish() and cancel() close its input for good.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/ASR/Parakeet/AsrModels.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowTranscript.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"
#include "Quenvox/ASR/Shared/TdtDecoderState.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/Shared/AudioSource.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/Shared/ThrowingStream.hpp"

namespace quenvox {

class SlidingWindowAsrManager {
 public:
  using UpdateStream = ThrowingStream<SlidingWindowTranscriptionUpdate>;
  using InputStream = ThrowingStream<platform::AudioPCMBuffer>;

  // One window as the manager hands it to the recogniser.
  struct Window {
    std::span<const float> samples;                             // 16 kHz mono
    const std::vector<std::int64_t>& previousTokens;            // every token kept so far
    const std::vector<std::int64_t>& previousTokenTimestamps;   // their global frames; -1 unknown
    std::int64_t globalFrameOffset;                              // the window's first encoder frame
    bool isLastChunk;
    std::optional<Language> language;
  };
  // Decodes a window with the recogniser, advancing the decoder state; throws what the
  // recogniser throws. The default is the recogniser's own window decoding
  // (AsrManager::transcribeChunk).
  using WindowDecoder = std::function<AsrManager::WindowResult(AsrManager& recognizer, const Window& window,
                                                               TdtDecoderState& decoderState,
                                                               const platform::CancellationToken& cancellation)>;

  explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig,
                                   std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared(),
                                   WindowDecoder windowDecoder = nullptr);
  // Cancels the stream and waits for the recogniser thread to end.
  ~SlidingWindowAsrManager();
  SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
  SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

  const SlidingWindowAsrConfig& config() const { return config_; }

  // --- Models ---

  // Builds a boosting session for the vocabulary; its errors are thrown and the session in
  // use stays.
  void configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                   std::optional<VocabularyRescorer::Config> config = std::nullopt);
  // Fetches the v3 model set (int8 encoder) into `directory`, else the default model cache,
  // when missing, loads it and installs it.
  void loadModels(const std::optional<std::filesystem::path>& directory,
                  const DownloadProgressHandler& progressHandler = nullptr);
  // Installs a new recogniser over an already loaded model set (shared, not copied), replacing
  // any earlier one.
  void loadModels(AsrModels models);

  // --- Streaming ---

  // Validates the configuration (SlidingWindowAsrError::invalidConfiguration), needs a
  // recogniser (ASRError::notInitialized), starts from a fresh decoder state and no tokens,
  // and starts the recogniser thread. While an earlier recogniser still reads the input, throws
  // SlidingWindowAsrError::streamAlreadyExists and changes nothing.
  void startStreaming(AudioSource source);
  // Queues a buffer for the recogniser; never blocks, never fails. A buffer given after the
  // input was closed is dropped.
  void streamAudio(const platform::AudioPCMBuffer& buffer);
  // A new stream of updates, one per decoded window. It replaces the earlier one, which is
  // finished at once. The stream ends with cancel() and cleanup(), not with finish().
  UpdateStream transcriptionUpdates();
  // Closes the input, waits for the recogniser to decode what is queued and the rest of the
  // stream, and returns the whole transcript. Throws the last window's error when windows
  // failed and none succeeded; a cancelled token ends the wait with platform::CancellationError
  // (the recogniser goes on).
  std::string finish(const platform::CancellationToken& cancellation = {});
  // Clears the transcript, the tokens, the audio and the window position for a new utterance;
  // the recogniser thread and the input stay as they are. Throws only when a fresh decoder
  // state cannot be allocated, and then changes nothing.
  void reset();
  // Closes the input, stops the recogniser (the window being decoded is dropped) and finishes
  // the update stream.
  void cancel();
  // cancel(), waits for the recogniser thread, and releases the recogniser; models must be
  // loaded again afterwards.
  void cleanup();

  // --- State ---

  std::string volatileTranscript() const;
  std::string confirmedTranscript() const;
  AudioSource source() const;
  std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting() const;
  // None turns boosting off; takes effect at the next window.
  void setVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session);

 private:
  // The receiver of updates, shared with the termination handlers of the streams it made.
  struct UpdateChannel {
    std::mutex lock;
    std::optional<UpdateStream::Continuation> current;
  };

  // What a window's text became after boosting.
  struct BoostedText {
    std::string text{};
    std::optional<std::vector<std::string>> detectedTerms{};
    std::optional<std::vector<std::string>> appliedTerms{};
    std::vector<VocabularyRescorer::RescoringResult> appliedReplacements{};
  };

  SlidingWindowAsrManager(SlidingWindowAsrConfig config, std::shared_ptr<const platform::Clock> clock,
                          WindowDecoder windowDecoder, std::pair<InputStream, InputStream::Continuation> input);

  // The body of the recogniser thread; never throws.
  void runRecognizer(const InputStream& input, const platform::CancellationToken& cancellation);
  void recognize(const InputStream& input, const platform::CancellationToken& cancellation);
  // Appends the samples and decodes every regular window the stream now reaches.
  void appendSamplesAndProcess(std::span<const float> samples, const platform::CancellationToken& cancellation);
  // Decodes the rest of the stream at the end of the input, the last chunk with more history.
  void flushRemaining(const platform::CancellationToken& cancellation);
  // The buffered audio of stream positions [start, end); false when the buffer does not hold
  // it or the range is empty.
  bool bufferedRange(std::int64_t start, std::int64_t end, std::span<const float>& window) const;
  // Drops audio older than one chunk before the next window's left context.
  void trimBuffer();
  void processWindow(std::span<const float> samples, std::int64_t windowStartSample, bool isLastChunk,
                     const platform::CancellationToken& cancellation);
  BoostedText boost(const std::string& text, const std::vector<std::int64_t>& tokens,
                    const std::vector<std::int64_t>& windowTimestamps, const std::vector<float>& confidences,
                    std::span<const float> samples) const;
  void publish(SlidingWindowTranscriptionUpdate update);
  // Closes the input, cancels the recogniser and finishes the update stream.
  void stop();
  void attemptErrorRecovery(const SlidingWindowAsrError& error);
  void resetDecoderForRecovery();
  TdtDecoderState freshDecoderState() const;
  std::int64_t streamEnd() const { return bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size()); }

  const AppLogger logger_{"SlidingWindowASR"};
  const AudioConverter audioConverter_;
  const SlidingWindowAsrConfig config_;
  const std::shared_ptr<const platform::Clock> clock_;
  const WindowDecoder windowDecoder_;
  // Window geometry in samples: centre, left context, right context.
  const std::int64_t chunkSamples_, leftSamples_, rightSamples_;

  // The input, made once: the recogniser reads it; finish() and cancel() close it.
  const InputStream inputSequence_;
  const InputStream::Continuation inputBuilder_;
  const std::shared_ptr<UpdateChannel> updates_ = std::make_shared<UpdateChannel>();

  // Held by the recogniser while it decodes and by the operations that change the window
  // state; the fields below it are touched only with it held.
  std::mutex work_;
  std::shared_ptr<AsrManager> asrManager_;
  std::optional<TdtDecoderState> decoderState_;
  std::vector<std::int64_t> accumulatedTokens_;
  std::vector<std::int64_t> accumulatedTokenTimestamps_;  // global encoder frames; -1 unknown
  std::optional<std::string> lastWindowRenderedLastWord_;
  std::vector<float> sampleBuffer_;
  std::int64_t bufferStartIndex_ = 0;
  std::int64_t nextWindowCenterStart_ = 0;
  std::int64_t processedChunks_ = 0;
  std::int64_t failedWindowCount_ = 0;
  std::optional<SlidingWindowAsrError> lastWindowError_;

  // Read by the getters as well; guarded by lock_.
  mutable std::mutex lock_;
  std::condition_variable_any recognizerEnded_;
  SlidingWindowTranscript transcript_;
  AudioSource audioSource_ = AudioSource::microphone;
  std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
  std::thread recognizerThread_;
  bool recognizerRunning_ = false;
  // Cancelled for good by cancel(), like the input it goes with.
  platform::CancellationSource recognizerCancellation_;
};

}  // namespace quenvox
