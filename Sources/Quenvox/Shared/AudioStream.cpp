/*
 * Cuts written blocks into chunks kept in one flat buffer whose first sample sits at
 * bufferStartTime_. append places a block on the time line and, through makeRoom and forgetOldest,
 * drops the oldest samples past a cap. deliver then hands each chunk that takeChunk cuts to the
 * bound consumer. writeIndex_ counts valid samples, or, when negative, the incoming samples still
 * to discard. temporaryChunkSize_ grows by the skip per chunk up to the chunk size.
 */
#include "Quenvox/Shared/AudioStream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Quenvox/Shared/AudioStreamError.hpp"

namespace quenvox {
namespace {

// Largest sample count a time or duration may stand for.
constexpr double kMaxSamples = 4.0e18;

// Rounds to the nearest integer, halves away from zero; nothing for values that are not
// finite or too large for a sample count.
std::optional<std::int64_t> samplesOf(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= kMaxSamples) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(value));
}

std::int64_t validSamples(double value, const AudioStreamError& error) {
  const auto samples = samplesOf(value);
  if (!samples) throw error;
  return *samples;
}

}  // namespace

// Example at 16000 Hz with 1.0 s chunks and a 0.25 s skip: chunkSize_ 16000, skipSize_ 4000,
// default capacity 20000. The converter is built before the body runs, so an invalid rate is
// replaced by 16000 only until the check below throws.
AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkingStrategy_(chunkingStrategy),
      converter_(std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : 16000.0) {
  if (!std::isfinite(sampleRate) || sampleRate <= 0) throw AudioStreamError::invalidChunkDuration();
  chunkSize_ = validSamples(chunkDuration_ * sampleRate_, AudioStreamError::invalidChunkDuration());
  skipSize_ = validSamples(chunkSkip_ * sampleRate_, AudioStreamError::invalidChunkSkip());
  if (chunkSize_ < 1) throw AudioStreamError::invalidChunkDuration();
  if (skipSize_ < 1 || skipSize_ > chunkSize_) throw AudioStreamError::invalidChunkSkip();
  const std::int64_t capacity =
      validSamples(sampleRate_ * bufferCapacitySeconds.value_or(chunkDuration_ + chunkSkip_), AudioStreamError::bufferTooSmall());
  if (capacity < chunkSize_) throw AudioStreamError::bufferTooSmall();
  if (!std::isfinite(streamStartTime)) throw std::invalid_argument("the stream start time must be finite");

  buffer_.assign(static_cast<std::size_t>(capacity), 0.0f);
  switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
      // In the example 12000 zeros count as written and the time line starts 0.75 s early, so the
      // first 4000 samples complete a chunk ending 0.25 s after streamStartTime.
      writeIndex_ = chunkSize_ - skipSize_;  // that much silence counts as written
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
      break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
      // Chunks then come at 4000, 8000, 12000 and 16000 samples, each one skip longer.
      temporaryChunkSize_ = skipSize_;
      bufferStartTime_ = streamStartTime;
      break;
    case AudioStreamStartupStrategy::waitForFullChunk:
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime;
      break;
  }
}

void AudioStream::bind(Consumer consumer) {
  std::unique_lock guard(queue_);
  callback_ = std::move(consumer);
}

void AudioStream::bindAsync(AsyncConsumer consumer) {
  bind(Consumer([consumer = std::move(consumer)](const std::vector<float>& chunk, double start) {
    // The chunk is copied into a detached thread; the catch-all keeps an exception from leaving
    // it, which would call std::terminate.
    std::thread([consumer, chunk, start]() mutable {
      try {
        consumer(std::move(chunk), start);
      } catch (...) {
        // Nobody waits for this chunk, so there is nobody to hand the error to.
      }
    }).detach();
  }));
}

void AudioStream::unbind() {
  std::unique_lock guard(queue_);
  callback_ = nullptr;
}

bool AudioStream::hasNewChunk() const {
  std::shared_lock guard(queue_);
  return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
  if (samples.empty()) return;
  if (atTime && !std::isfinite(*atTime)) throw std::invalid_argument("the write time must be finite");
  append(samples, atTime);
  deliver();
}

void AudioStream::write(const platform::AudioPCMBuffer& buffer, std::optional<double> atTime) {
  write(converter_.resampleBuffer(buffer), atTime);
}

void AudioStream::write(const platform::MediaSampleBuffer& sampleBuffer, std::optional<double> atTime) {
  write(converter_.resampleSampleBuffer(sampleBuffer), atTime);
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
  if (!hasNewChunk()) return std::nullopt;
  std::unique_lock guard(queue_);
  return takeChunk();  // tests again: of two racing readers only one gets the chunk
}

void AudioStream::append(std::span<const float> block, std::optional<double> atTime) {
  const auto n = static_cast<std::int64_t>(block.size());
  std::unique_lock guard(queue_);
  const std::int64_t capacity = static_cast<std::int64_t>(buffer_.size());
  // useFixedSkip fills the whole capacity; useMostRecent keeps only the current chunk size,
  // forgetting older samples as new ones come.
  const std::int64_t cap = chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? capacity : temporaryChunkSize_;
  if (atTime) {
    const auto start = samplesOf(bufferStartTime_ * sampleRate_);
    const auto target = samplesOf(sampleRate_ * *atTime);
    if (!start || !target) throw std::invalid_argument("the write time is beyond the stream's time line");
    // How far the block's end lands before the given time. Example at 16000 Hz: start 0,
    // writeIndex_ 1000, n 500 and atTime 0.125 s give target 2000 and gap 500, so after 500 zeros
    // the block fills 1500 to 2000.
    const std::int64_t gap = *target - (*start + writeIndex_ + n);
    if (gap > 0) {
      // Silence up to where the block must start, leaving room for the block itself.
      const std::int64_t zeros = makeRoom(gap, capacity - n, cap - n);
      std::fill_n(buffer_.begin() + writeIndex_, zeros, 0.0f);
      writeIndex_ += zeros;
    } else if (gap < 0) {
      writeIndex_ += gap;  // the block overwrites the newest samples
      // Example: writeIndex_ 100, n 500 and a target 300 samples in give writeIndex_ -200, so the
      // time line starts 200 samples earlier and the block, written from 0, still ends at the
      // target.
      if (writeIndex_ < 0) {
        bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
        writeIndex_ = 0;
      }
    }
  }
  const std::int64_t added = makeRoom(n, capacity, cap);
  // When inputs are discarded they are the block's oldest, so copying starts at n - added.
  std::memcpy(buffer_.data() + writeIndex_, block.data() + (n - added), static_cast<std::size_t>(added) * sizeof(float));
  writeIndex_ += added;
}

// Returns how many of count new samples are stored. Example with cap and target 20000: writeIndex_
// 1000 and count 30000 forget 11000, leaving writeIndex_ at -10000. So 10000 inputs are discarded,
// 20000 are kept and writeIndex_ becomes 0.
std::int64_t AudioStream::makeRoom(std::int64_t count, std::int64_t cap, std::int64_t target) {
  std::int64_t end = writeIndex_ + count;
  if (end > cap) {
    forgetOldest(end - target);
    end = target;
  }
  if (end <= 0) {
    writeIndex_ = end;  // everything falls into the discard count
    return 0;
  }
  if (writeIndex_ >= 0) return count;
  const std::int64_t added = count + writeIndex_;  // the first -writeIndex inputs are discarded
  writeIndex_ = 0;
  return added;
}

void AudioStream::forgetOldest(std::int64_t count) {
  // A count above writeIndex_ moves nothing and leaves writeIndex_ negative; the start time still
  // advances by the whole count.
  if (count < writeIndex_) {
    std::memmove(buffer_.data(), buffer_.data() + count, static_cast<std::size_t>(writeIndex_ - count) * sizeof(float));
  }
  writeIndex_ -= count;
  bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

std::optional<AudioStream::Chunk> AudioStream::takeChunk() {
  if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
  Chunk chunk;
  const bool full = temporaryChunkSize_ == chunkSize_;
  if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
    chunk.chunk.assign(buffer_.begin(), buffer_.begin() + temporaryChunkSize_);
    chunk.chunkStartTime = bufferStartTime_;
    // While ramping nothing is dropped, so each ramp chunk starts at the same time and only grows.
    if (full) forgetOldest(skipSize_);
  } else {
    const std::int64_t first = writeIndex_ - temporaryChunkSize_;
    chunk.chunk.assign(buffer_.begin() + first, buffer_.begin() + writeIndex_);
    chunk.chunkStartTime = bufferStartTime_ + static_cast<double>(first) / sampleRate_;
    if (full) forgetOldest(writeIndex_ - (chunkSize_ - skipSize_));  // only the overlap stays
  }
  if (!full) temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
  return chunk;
}

void AudioStream::deliver() {
  for (;;) {
    // Copied under the shared lock and called with no lock held, so the consumer may rebind, write
    // or read; a new binding applies from the next chunk.
    Consumer consumer;
    {
      std::shared_lock guard(queue_);
      consumer = callback_;
    }
    if (!consumer) return;
    std::optional<Chunk> chunk;
    {
      std::unique_lock guard(queue_);
      chunk = takeChunk();
    }
    if (!chunk) return;
    consumer(chunk->chunk, chunk->chunkStartTime);
  }
}

}  // namespace quenvox
