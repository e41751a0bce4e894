#pragma once

#include <cstdint>

namespace quenvox {

// Random access to a run of mono 32-bit float samples, so long recordings are read window by
// window. Sources are immutable and may be read from several threads at once.
class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;
  virtual std::int64_t sampleCount() const = 0;
  // Copies min(count, sampleCount - offset) samples from `offset` (a negative offset counts
  // as 0) to the start of `destination`; nothing when count <= 0 or offset is at or past the
  // end. Elements after the copied ones are left as they were.
  virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
};

}  // namespace quenvox
