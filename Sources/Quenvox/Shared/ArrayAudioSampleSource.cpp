/*
 * Copies samples held in memory into a caller's buffer, through one clamping routine that
 * contiguous sources share.
 */
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"

#include <algorithm>
#include <cstring>

namespace quenvox {

void copySampleRun(const float* samples, std::int64_t sampleCount, float* destination, std::int64_t offset,
                   std::int64_t count) {
  // A negative offset reads from the start, and only existing samples are copied. Count 10 at
  // offset 95 of 100 copies 5 and leaves the other 5 destination slots untouched.
  if (count <= 0 || sampleCount == 0) return;
  offset = std::max<std::int64_t>(offset, 0);
  if (offset >= sampleCount) return;
  const std::int64_t copied = std::min(count, sampleCount - offset);
  std::memcpy(destination, samples + offset, static_cast<std::size_t>(copied) * sizeof(float));
}

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  copySampleRun(samples_.data(), sampleCount(), destination, offset, count);
}

}  // namespace quenvox
