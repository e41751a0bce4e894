#pragma once

// One speech segment of a recording, in seconds from its start.

#include <cstdint>

namespace quenvox {

struct VadSegment {
  double startTime = 0;
  double endTime = 0;

  double duration() const { return endTime - startTime; }

  // The time times the rate, truncated toward zero. Throws std::invalid_argument when the
  // product is not finite or does not fit a signed 64-bit integer.
  std::int64_t startSample(double sampleRate) const;
  std::int64_t endSample(double sampleRate) const;
  // endSample - startSample, each truncated on its own.
  std::int64_t sampleCount(double sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }

  bool operator==(const VadSegment&) const = default;
};

}  // namespace quenvox
