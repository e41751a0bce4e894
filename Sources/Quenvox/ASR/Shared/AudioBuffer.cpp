/*
 * A ring of `capacity` floats read and written under one mutex. writePosition_ and readPosition_
 * only grow and are reduced modulo the capacity to find a slot, and count_ is the number of unread
 * samples between them. append checks free space before writing anything. take, shared by both
 * chunk getters, copies out, advances the read position and logs the chunk's stream range.
 */
#include "Quenvox/ASR/Shared/AudioBuffer.hpp"

#include <algorithm>

#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace {
// Bound on processedChunks_; the oldest record is dropped once this many are held.
constexpr std::size_t keptChunkRecords = 100;
}

AudioBuffer::AudioBuffer(std::int64_t capacity)
    : logger_("AudioBuffer"),
      buffer_(static_cast<std::size_t>(std::max<std::int64_t>(capacity, 0)), 0.0f),
      capacity_(std::max<std::int64_t>(capacity, 0)) {}

void AudioBuffer::append(const std::vector<float>& samples) {
  std::lock_guard guard(lock_);
  const auto n = static_cast<std::int64_t>(samples.size());
  // Free space is capacity minus unread. Example: capacity 10 with 8 unread rejects 3 samples and
  // writes none of them.
  if (n > capacity_ - count_) {
    logger_.warning("Audio buffer overflow: " + std::to_string(n) + " samples offered, " +
                    std::to_string(capacity_ - count_) + " free");
    throw ASRError::processingFailed("Audio buffer overflow: " + std::to_string(n) + " samples do not fit in the " +
                                     std::to_string(capacity_ - count_) + " free of " + std::to_string(capacity_));
  }
  // Example: with capacity 4, stream position 5 lands in slot 1.
  for (const float sample : samples) buffer_[static_cast<std::size_t>((writePosition_++) % capacity_)] = sample;
  count_ += n;
}

// Caller holds the lock and guarantees 1 <= size <= count_; nothing is checked here.
std::vector<float> AudioBuffer::take(std::int64_t size) {
  std::vector<float> chunk(static_cast<std::size_t>(size));
  for (auto& sample : chunk) sample = buffer_[static_cast<std::size_t>((readPosition_++) % capacity_)];
  count_ -= size;
  // Erasing the front shifts the remaining records, at most 99 of them.
  if (processedChunks_.size() == keptChunkRecords) processedChunks_.erase(processedChunks_.begin());
  // The start is taken after reading has advanced. Example: reading 160 samples from position 0
  // records samples 0 to 160.
  processedChunks_.push_back({readPosition_ - size, readPosition_, std::chrono::system_clock::now()});
  return chunk;
}

std::optional<std::vector<float>> AudioBuffer::getChunk(std::int64_t size) {
  std::lock_guard guard(lock_);
  if (size < 1 || count_ < size) return std::nullopt;
  return take(size);
}

std::optional<std::vector<float>> AudioBuffer::getChunkWithPartial(std::int64_t requestedSize, bool allowPartial) {
  std::lock_guard guard(lock_);
  if (requestedSize < 1) return std::nullopt;
  if (count_ >= requestedSize) return take(requestedSize);
  // The partial chunk drains every unread sample, so the buffer is left empty.
  if (allowPartial && count_ > 0) return take(count_);
  return std::nullopt;
}

std::vector<float> AudioBuffer::peekAvailable() const {
  std::lock_guard guard(lock_);
  std::vector<float> samples(static_cast<std::size_t>(count_));
  for (std::int64_t i = 0; i < count_; ++i) {
    samples[static_cast<std::size_t>(i)] = buffer_[static_cast<std::size_t>((readPosition_ + i) % capacity_)];
  }
  return samples;
}

std::int64_t AudioBuffer::availableSamples() const {
  std::lock_guard guard(lock_);
  return count_;
}

void AudioBuffer::clear() {
  std::lock_guard guard(lock_);
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  // Chunk records are cleared as well, since their positions would no longer match the restarted
  // count.
  writePosition_ = readPosition_ = count_ = 0;
  processedChunks_.clear();
}

float AudioBuffer::utilization() const {
  std::lock_guard guard(lock_);
  return capacity_ > 0 ? static_cast<float>(count_) / static_cast<float>(capacity_) : 0.0f;
}

std::int64_t AudioBuffer::writePosition() const {
  std::lock_guard guard(lock_);
  return writePosition_;
}

std::int64_t AudioBuffer::readPosition() const {
  std::lock_guard guard(lock_);
  return readPosition_;
}

std::vector<AudioBuffer::ChunkInfo> AudioBuffer::processedChunks() const {
  std::lock_guard guard(lock_);
  return processedChunks_;
}

}  // namespace quenvox
