#pragma once

// A bounded queue of audio samples that a producer appends to and a consumer takes fixed-size
// chunks from, remembering where each chunk lay in the stream. Calls run one at a time
// (internal lock), so producer and consumer may be different threads.
//
// Positions are counted from the first sample ever appended (or since clear()); the samples
// live in a ring of `capacity` floats.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

class AudioBuffer {
 public:
  // A negative capacity counts as 0.
  explicit AudioBuffer(std::int64_t capacity);

  // Appends every sample, or none: throws ASRError::processingFailed when they do not fit in
  // the free space (nothing is overwritten).
  void append(const std::vector<float>& samples);
  // The next `size` unread samples, consumed; absent when fewer are there (or size < 1).
  std::optional<std::vector<float>> getChunk(std::int64_t size);
  // As getChunk; with allowPartial, fewer samples (all that are unread) rather than none.
  std::optional<std::vector<float>> getChunkWithPartial(std::int64_t requestedSize, bool allowPartial);
  // The unread samples, not consumed.
  std::vector<float> peekAvailable() const;
  std::int64_t availableSamples() const;
  // Forgets every sample and chunk record; positions start again at 0.
  void clear();
  // Unread samples as a share of the capacity (0 for no capacity).
  float utilization() const;

  std::int64_t capacity() const { return capacity_; }
  std::int64_t writePosition() const;
  std::int64_t readPosition() const;

  struct ChunkInfo {
    std::int64_t startSample = 0;
    std::int64_t endSample = 0;
    std::chrono::system_clock::time_point timestamp;
  };
  // The most recent chunks taken, oldest first (at most 100 are kept).
  std::vector<ChunkInfo> processedChunks() const;

 private:
  std::vector<float> take(std::int64_t size);  // with the lock held

  AppLogger logger_;
  mutable std::mutex lock_;
  std::vector<float> buffer_;
  const std::int64_t capacity_;
  std::int64_t writePosition_ = 0;
  std::int64_t readPosition_ = 0;
  std::int64_t count_ = 0;
  std::vector<ChunkInfo> processedChunks_;
};

}  // namespace quenvox
