#pragma once

// Turns audio arriving in blocks of any size into fixed-length, possibly overlapping chunks
// with a start time each, handed to a bound consumer (push) or taken by polling (pull).
// Blocks are placed on the stream's time line when the writer gives a time. Safe to use from
// several threads: readers share a lock, changes hold it exclusively, and consumers run on
// the writing thread outside it (so a consumer may write to or read from the stream).

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <vector>

#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Platform/AudioConversion/MediaSampleBuffer.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"

namespace quenvox {

enum class AudioStreamChunkingStrategy {
  useFixedSkip = 0,  // chunks start at the front; the stream advances by the skip per chunk
  useMostRecent = 1  // a chunk is the newest samples; older audio beyond the overlap is dropped
};

enum class AudioStreamStartupStrategy {
  startSilent = 0,      // the buffer starts with chunk - skip samples of silence
  rampUpChunkSize = 1,  // chunks every skip from the start, growing to the chunk size
  waitForFullChunk = 2  // the first chunk once a whole chunk was written
};

class AudioStream {
 public:
  using Consumer = std::function<void(const std::vector<float>& chunk, double startTime)>;
  using AsyncConsumer = std::function<void(std::vector<float> chunk, double startTime)>;

  struct Chunk {
    std::vector<float> chunk;
    double chunkStartTime;
  };

  // Throws AudioStreamError: invalidChunkDuration (chunk under one sample, or a rate that is
  // not a finite value above 0), invalidChunkSkip (skip under one sample or above the chunk),
  // bufferTooSmall (capacity under one chunk; the default capacity is chunk + skip).
  explicit AudioStream(double chunkDuration, std::optional<double> chunkSkip = std::nullopt,
                       double streamStartTime = 0,
                       AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
                       AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::waitForFullChunk,
                       double sampleRate = 16000, std::optional<double> bufferCapacitySeconds = std::nullopt);

  // Replaces the consumer. Errors it throws reach the caller of write().
  void bind(Consumer consumer);
  template <class Collection>
  void bind(std::function<void(Collection, double)> consumer) {
    bind(Consumer([consumer = std::move(consumer)](const std::vector<float>& chunk, double start) {
      consumer(Collection(chunk.begin(), chunk.end()), start);
    }));
  }
  // Each chunk is handed to the consumer on a thread of its own, not waited for: chunks may
  // be processed at the same time and finish out of order. Errors of the consumer are dropped.
  void bindAsync(AsyncConsumer consumer);
  template <class Collection>
  void bindAsync(std::function<void(Collection, double)> consumer) {
    bindAsync(AsyncConsumer([consumer = std::move(consumer)](std::vector<float> chunk, double start) {
      consumer(Collection(chunk.begin(), chunk.end()), start);
    }));
  }
  void unbind();

  // Appends a block (or, with a time in seconds, places it so that its last sample ends at
  // that time: a gap is filled with silence, an overlap overwrites the newest samples), then
  // delivers every complete chunk to the bound consumer. Throws std::invalid_argument for a
  // time that is not finite.
  void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
  // Buffers are converted to the stream's rate first; conversion errors write nothing.
  void write(const platform::AudioPCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
  void write(const platform::MediaSampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

  std::optional<Chunk> readChunkIfAvailable();
  // The body's result over the next chunk, or nothing when none is complete.
  template <class Body>
  auto withChunkIfAvailable(Body body) -> std::optional<std::invoke_result_t<Body, std::vector<float>&, double>> {
    auto chunk = readChunkIfAvailable();
    if (!chunk) return std::nullopt;
    return body(chunk->chunk, chunk->chunkStartTime);
  }

  bool hasNewChunk() const;
  double sampleRate() const { return sampleRate_; }
  double chunkDuration() const { return chunkDuration_; }
  double chunkSkip() const { return chunkSkip_; }
  std::int64_t chunkSize() const { return chunkSize_; }
  std::int64_t skipSize() const { return skipSize_; }
  AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
  double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
  std::int64_t overlapSize() const { return chunkSize_ - skipSize_; }

 private:
  void append(std::span<const float> block, std::optional<double> atTime);
  std::int64_t makeRoom(std::int64_t count, std::int64_t cap, std::int64_t target);
  void forgetOldest(std::int64_t count);
  std::optional<Chunk> takeChunk();  // with the lock held exclusively
  void deliver();

  const double sampleRate_, chunkDuration_, chunkSkip_;
  std::int64_t chunkSize_ = 0, skipSize_ = 0;
  const AudioStreamChunkingStrategy chunkingStrategy_;
  AudioConverter converter_;

  mutable std::shared_mutex queue_;  // guards everything below
  std::int64_t writeIndex_ = 0;      // valid samples; negative: incoming samples still to discard
  std::int64_t temporaryChunkSize_ = 0;
  double bufferStartTime_ = 0;
  std::vector<float> buffer_;
  Consumer callback_;
};

}  // namespace quenvox
