#pragma once

// The English Nemotron streaming recogniser: a cache-aware streaming transducer (an encoder with
// three cache tensors, an LSTM prediction network, a joint network, optionally the two fused)
// that decodes fixed chunks of 16 kHz audio. Each chunk's log-mel is prefixed with the last mel
// frames of the previous chunk, runs through the encoder with the carried caches, and its
// frames are decoded greedily with the prediction network's state carried across chunks;
// token times count encoder frames (80 ms each) from the start of the stream.
//
// Loading ends with a probe of the encoder on a fixed input: an encoder that answers only
// zeros fails the load instead of producing empty transcripts later.
//
// A chunk that fails leaves the engine as it was before the chunk (caches, carried mel frames,
// decoder state, tokens, timings and counters) and stays buffered, so a retry neither loses
// nor repeats a token.
//
// Threads: see StreamingAsrManager. The partial callback runs on the thread that decodes the
// chunk, before the decoding operation returns.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/OperationGate.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronModels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAudioInbox.hpp"
#include "Quenvox/ASR/Shared/TokenTiming.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

class StreamingNemotronAsrManager final : public StreamingAsrManager {
 public:
  // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
  // The chunk size picks the repository (none: 2240 ms). Loads nothing.
  explicit StreamingNemotronAsrManager(std::optional<platform::MLModelConfiguration> configuration = std::nullopt,
                                       std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);
  StreamingNemotronAsrManager(const StreamingNemotronAsrManager&) = delete;
  StreamingNemotronAsrManager& operator=(const StreamingNemotronAsrManager&) = delete;

  // "Nemotron 0.6B (2240ms)", from the loaded export's chunk length.
  std::string displayName() const override;
  NemotronStreamingConfig config() const;
  platform::MLModelConfiguration mlConfiguration() const;
  void setMlConfiguration(platform::MLModelConfiguration configuration);
  std::optional<NemotronChunkSize> requestedChunkSize() const { return requestedChunkSize_; }

  // --- Models ---

  void loadModels(const platform::CancellationToken& cancellation = {}) override;
  // Fetches the requested size's files into `<root>/nemotron-streaming/<ms>ms` through the
  // model hub when missing (root: `directory`, else the package's model cache) and loads them,
  // with the hub's one purge-and-download recovery. A given configuration replaces the
  // engine's first.
  void loadModels(const std::optional<std::filesystem::path>& directory,
                  const std::optional<platform::MLModelConfiguration>& configuration,
                  const DownloadProgressHandler& progressHandler, const platform::CancellationToken& cancellation = {});
  // Loads a complete export folder already on disk, probes the encoder and starts from fresh
  // state. Throws the loaders' errors, and ASRError::encoderInstantiationFailed when the probe
  // gives only zeros. A failed load leaves the engine as it was: the previous export (if any)
  // keeps serving, whole.
  void loadModelsFrom(const std::filesystem::path& directory, const platform::CancellationToken& cancellation = {});

  // --- Audio ---

  // Converts and queues; works without models.
  void appendAudio(const platform::AudioPCMBuffer& buffer) override;
  // Needs the models (ASRError::notInitialized, nothing appended); appends, runs every
  // complete chunk and returns "".
  std::string process(const platform::AudioPCMBuffer& audioBuffer, const platform::CancellationToken& cancellation = {});
  // Needs the models; runs every complete chunk; a shorter rest stays buffered.
  void processBufferedAudio(const platform::CancellationToken& cancellation = {}) override;
  // Needs the models and the vocabulary (also with nothing buffered). Runs every complete
  // chunk, then the rest zero-padded to one chunk; returns the transcript of the accumulated
  // tokens and hands their timings over (getLastFinishTokenTimings). Caches, carried mel
  // frames, decoder state and the frame clock stay: audio appended later continues the stream.
  std::string finish(const platform::CancellationToken& cancellation = {}) override;
  std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings(
      const platform::CancellationToken& cancellation = {});
  // Empties buffers, tokens and timings, zeroes the counters and starts fresh state (a state
  // that cannot be made is logged, and the old one stays). Models, geometry, configuration and
  // callback stay.
  void reset() override;
  // Resets, then releases the extractor, models, vocabulary and state; geometry, configuration
  // and callback stay.
  void cleanup() override;

  // --- Callbacks and results ---

  void setPartialCallback(PartialTranscriptCallback callback);
  void setPartialTranscriptCallback(PartialTranscriptCallback callback) override { setPartialCallback(std::move(callback)); }
  std::string getPartialTranscript() const override;
  // The timings since the last finish or reset.
  std::vector<TokenTiming> getTokenTimings() const;
  std::vector<TokenTiming> getLastFinishTokenTimings() const;

 private:
  // The encoder's caches and the decoder's recurrent state, carried from chunk to chunk.
  struct StreamState {
    std::shared_ptr<platform::MLMultiArray> cacheChannel, cacheTime, cacheLen;  // cacheLen[0] starts at 1
    std::shared_ptr<platform::MLMultiArray> melCache;  // [1, F, <= preEncodeCache]; null after a reset
    std::shared_ptr<platform::MLMultiArray> hState, cState;  // [layers, 1, hidden]
    std::int32_t lastToken = 1024;
  };
  struct Loaded {
    std::shared_ptr<const StreamingNemotronModels> models;
    std::optional<NemotronMelExtractor> melExtractor;
  };

  void loadFolder(const std::filesystem::path& directory);
  static StreamState freshState(const NemotronStreamingConfig& config);
  static platform::MLDictionaryFeatureProvider encoderInputs(const std::shared_ptr<platform::MLMultiArray>& mel,
                                                             const NemotronStreamingConfig& config,
                                                             const StreamState& state);
  static bool encoderProducesNonZeroOutput(const StreamingNemotronModels& models, const StreamState& state);
  void requireModels() const;
  void runChunks(const platform::CancellationToken& cancellation);
  void processChunk(std::span<const float> samples);
  // Zero, then the carried mel frames, then the chunk's first frames.
  void prependMelCache(const platform::MLMultiArray& chunkMel, const platform::MLMultiArray* melCache);
  // The last frames of the chunk's own mel, into a buffer that becomes the carried one when
  // the chunk succeeds.
  std::shared_ptr<platform::MLMultiArray> extractMelCache(const platform::MLMultiArray& chunkMel);

  const AppLogger logger_{"NemotronStreaming"};
  const std::optional<NemotronChunkSize> requestedChunkSize_;
  const AudioConverter audioConverter_;
  platform::OperationGate gate_;
  StreamingAudioInbox inbox_;

  // Touched only by the operation holding the gate.
  Loaded loaded_;
  std::optional<StreamState> state_;
  std::vector<float> audioBuffer_;
  std::int64_t absoluteFrameBase_ = 0;  // encoder frames consumed before the current chunk
  std::int64_t processedChunks_ = 0;
  std::shared_ptr<platform::MLMultiArray> encoderInput_;   // "mel", reused from chunk to chunk
  std::shared_ptr<platform::MLMultiArray> spareMelCache_;  // the other of the two carried-mel buffers

  // Read by the getters as well; guarded by lock_.
  mutable std::mutex lock_;
  NemotronStreamingConfig config_;
  platform::MLModelConfiguration mlConfiguration_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::vector<TokenTiming> accumulatedTokenTimings_;
  std::vector<TokenTiming> lastFinishTokenTimings_;
  PartialTranscriptCallback partialCallback_;
};

}  // namespace quenvox
