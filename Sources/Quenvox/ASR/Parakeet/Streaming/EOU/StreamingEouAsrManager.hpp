#pragma once

// A streaming English recogniser on a cache-aware Parakeet transducer of about 120 million
// parameters that also predicts an end-of-utterance token. Audio in any format is converted to
// 16 kHz mono, cut into windows of the chosen size (overlapping for ms160 and ms320), and each
// window runs through the streaming encoder with the encoder caches carried from window to
// window; a fixed number of its frames are decoded greedily until the end-of-utterance token.
// Tokens, their times, their raw pieces and the confirmed ends of utterance accumulate; the
// partial callback receives the growing transcript, and an end of utterance is confirmed only
// after the decoder stayed silent (no token) for the debounce time, measured in processed
// audio.
//
// A window that fails leaves the engine as it was before the window (encoder caches, decoder
// state, lists and counters) and stays buffered, so a retry neither loses nor repeats a token.
//
// Threads: see StreamingAsrManager. Both callbacks run on the thread that decodes the window,
// before the decoding operation returns.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Concurrency/OperationGate.hpp"
#include "Platform/Core/Environment.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/RnntDecoder.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouConfig.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouModels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrCapabilities.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAudioInbox.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/Shared/AudioMelSpectrogram.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
 public:
  using Callback = PartialTranscriptCallback;

  // Loads nothing; logs the chunk size and the debounce.
  explicit StreamingEouAsrManager(StreamingEouConfig config = {},
                                  platform::Environment environment = platform::processVariable);
  StreamingEouAsrManager(const StreamingEouAsrManager&) = delete;
  StreamingEouAsrManager& operator=(const StreamingEouAsrManager&) = delete;

  // "Parakeet EOU 120M (160ms)"; the middle size shows 630.
  std::string displayName() const override;
  StreamingChunkSize chunkSize() const { return chunkSize_; }
  bool debugFeatures() const { return debugFeatures_; }
  bool eouDetected() const;
  std::int64_t eouDebounceMs() const;
  // Takes effect at the next window.
  void setEouDebounceMs(std::int64_t milliseconds);
  platform::MLModelConfiguration configuration() const;

  // --- Models ---

  // The size's three bundles and vocabulary from a folder already on disk (and the fused bundle
  // when TARQ_EOU_FUSED is "1"), then zero encoder caches and an empty audio buffer. A failed
  // load leaves the engine as it was: the previous models (if any) keep serving. Lists,
  // counters and the end-of-utterance state are kept.
  void loadModelsFrom(const std::filesystem::path& directory, const platform::CancellationToken& cancellation = {});
  // Fetches the size's files into `<base>/parakeet-eou-streaming/<size>` through the model hub
  // when missing (base: `directory`, else defaultBaseFolder()) and loads them, with the hub's
  // one purge-and-download recovery. A given configuration replaces the engine's first.
  void loadModels(const std::optional<std::filesystem::path>& directory,
                  const std::optional<platform::MLModelConfiguration>& configuration,
                  const DownloadProgressHandler& progressHandler, const platform::CancellationToken& cancellation = {});
  void loadModels(const platform::CancellationToken& cancellation = {}) override;

  // "<application support>/Quenvox/Models/parakeet-eou-streaming"; the size's folder is this
  // followed by its cache folder name, which repeats "parakeet-eou-streaming".
  static std::filesystem::path defaultBaseFolder();
  // The folder a size's files live in under a base folder.
  static std::filesystem::path modelDirectory(const std::filesystem::path& base, StreamingChunkSize size);

  // --- Audio ---

  void appendAudio(const platform::AudioPCMBuffer& buffer) override;
  // Appends, then decodes every complete window; always returns "" (text comes through the
  // callbacks, getPartialTranscript() and finish()).
  std::string process(const platform::AudioPCMBuffer& audioBuffer, const platform::CancellationToken& cancellation = {});
  void processBufferedAudio(const platform::CancellationToken& cancellation = {}) override;
  // Appends seconds x 16000 zero samples (truncated); decodes nothing. Throws
  // std::invalid_argument for a duration that is negative, not finite or above one hour.
  void injectSilence(double seconds);
  // Decodes every complete pending window, then the rest zero-padded to one window, and
  // returns the transcript of every accumulated token (emptying the token, time, piece and
  // end-of-utterance lists); "" without a vocabulary. Encoder caches, decoder state, counters
  // and the end-of-utterance state stay.
  std::string finish(const platform::CancellationToken& cancellation = {}) override;
  void reset() override;
  void cleanup() override;

  // --- Callbacks and results ---

  void setEouCallback(Callback callback);
  void setPartialCallback(Callback callback);
  void setPartialTranscriptCallback(PartialTranscriptCallback callback) override { setPartialCallback(std::move(callback)); }
  std::string getPartialTranscript() const override;
  std::vector<std::int64_t> getTokenTimestampsMs() const override;
  std::vector<std::string> getRawTokenStrings() const override;
  std::vector<std::int64_t> getEouTimestampsMs() const override;
  // Writes {"mel_features": [...], "count": n} as pretty-printed JSON. Throws
  // platform::FileError.
  void saveDebugFeatures(const std::filesystem::path& url) const;

 private:
  struct EncoderCaches {
    std::shared_ptr<platform::MLMultiArray> preCache, channel, time, length;
  };

  void loadFolder(const std::filesystem::path& directory);
  EncoderCaches zeroCaches() const;
  void runWindowLoop(const platform::CancellationToken& cancellation);
  void decodeWindow(std::span<const float> window);
  // The debounce after a decoded window; the end-of-utterance callback to call (with the
  // transcript in `transcript`) when this window confirms one.
  Callback confirmEndOfUtterance(const RnntDecoder::DecodeResult& result, std::string& transcript);

  const AppLogger logger_{"StreamingEOU"};
  const StreamingChunkSize chunkSize_;
  const bool debugFeatures_;
  const platform::Environment environment_;
  const AudioConverter audioConverter_;
  platform::OperationGate gate_;
  StreamingAudioInbox inbox_;

  // Touched only by the operation holding the gate.
  AudioMelSpectrogram melProcessor_;
  std::shared_ptr<platform::MLMultiArray> melInput_;  // "audio_signal", [1, 128, F]
  std::shared_ptr<const StreamingEouModels> models_;
  std::optional<RnntDecoder> rnntDecoder_;
  std::optional<EncoderCaches> caches_;
  std::vector<float> audioBuffer_;
  std::int64_t processedChunks_ = 0;
  std::int64_t totalSamplesProcessed_ = 0;
  std::optional<std::int64_t> eouFirstDetectedAt_;

  // Read by the getters as well; guarded by lock_.
  mutable std::mutex lock_;
  platform::MLModelConfiguration configuration_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
  std::vector<std::string> accumulatedRawTokenStrings_;
  std::vector<std::int64_t> accumulatedEouTimestampsMs_;
  std::vector<float> debugFeatureBuffer_;
  bool eouDetected_ = false;
  std::int64_t eouDebounceMs_;
  Callback eouCallback_;
  Callback partialCallback_;
};

}  // namespace quenvox
