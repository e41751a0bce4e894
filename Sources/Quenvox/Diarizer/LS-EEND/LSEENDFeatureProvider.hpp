#pragma once

// The LS-EEND front end: an open-ended stream of samples (at any rate) becomes the model's
// inputs. Audio is cut into overlapping blocks of whole chunks, turned into log10-mel frames
// (periodic Hann window, pre-padded framing, floor 1e-10) normalised by their running mean, and
// the frames are cut into overlapping chunks of exactly melFrames frames, each with the decoder
// mask and warm-up count that hide the model's start-up delay. Snapshots take and restore the
// whole state, the model's recurrent state included. Every operation holds the provider's lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Quenvox/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDState.hpp"
#include "Quenvox/Diarizer/LS-EEND/StreamingChunkQueue.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"

namespace quenvox {

class AudioMelSpectrogram;

class LSEENDFeatureProvider {
 public:
  struct Snapshot {
    LSEENDState state;  // a deep copy
    StreamingChunkQueue melQueue, audioQueue;
    std::vector<float> cmnMean;
    std::int64_t cmnCount = 0;
    std::int64_t decoderMaskEnd = 0;
  };

  static constexpr float log10Scale = 0.43429446f;  // 1 / ln 10

  // Throws the allocator's error when the input cannot be made.
  explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom = std::nullopt);
  ~LSEENDFeatureProvider();
  LSEENDFeatureProvider(const LSEENDFeatureProvider&) = delete;
  LSEENDFeatureProvider& operator=(const LSEENDFeatureProvider&) = delete;

  // Without a rate the samples are taken to be at the model's rate. Throws the converter's
  // error, enqueuing nothing.
  void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing);
  // Reads, converts, enqueues and processes a whole file; the samples enqueued.
  std::int64_t enqueueAudioFile(const std::filesystem::path& file);
  // Appends silence that pushes the last real samples through every context and the model's
  // delay, then pads the audio to whole chunks; processes it with `flush`.
  void drainRightContextWithSilence(bool flush);
  // The input filled with the next chunk, or null when no whole chunk is ready. The caller
  // runs the prediction before the next call that writes the input (emit, rollback, reset).
  LSEENDInput* emitNextChunk();
  // Mel chunks ready now (pending audio is not processed first).
  std::int64_t readyChunks() const;

  Snapshot takeSnapshot() const;
  // With `keepingState` the model state stays as it is now; everything else returns.
  void rollback(Snapshot snapshot, bool keepingState);
  // The start of a stream, the model state zeroed unless `keepingState`.
  void reset(bool keepingState = false);

  const AudioConverter& converter() const { return converter_; }
  std::int64_t flushSampleCount() const { return flushSampleCount_; }
  // For tests: the queues and normalisation as they stand.
  StreamingChunkQueue audioQueue() const;
  StreamingChunkQueue melQueue() const;

 private:
  void processAudioQueueLocked();

  LSEENDMetadata metadata_;
  std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
  AudioConverter converter_;
  std::unique_ptr<LSEENDInput> input_;
  StreamingChunkQueue melQueue_, audioQueue_;
  std::vector<float> cmnMean_;
  std::int64_t cmnCount_ = 0;
  std::int64_t decoderMaskEnd_ = 0;
  mutable std::mutex lock_;
  std::vector<float> decoderMask_;  // convDelay zeros, then chunkSize ones
  std::int64_t flushSampleCount_ = 0;
  std::int64_t chunkFrames_ = 0;
  std::int64_t nMels_ = 0;
};

}  // namespace quenvox
