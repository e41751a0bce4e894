#include "Quenvox/VAD/VadSegment.hpp"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace quenvox {

namespace {

std::int64_t samplePosition(double seconds, double sampleRate) {
  const double position = std::trunc(seconds * sampleRate);
  // 2^63 is exact as a double; everything below it that is finite converts.
  if (!(position >= -0x1p63 && position < 0x1p63)) {
    throw std::invalid_argument(
        fmt::format("segment time {} s at {} Hz is no sample position", seconds, sampleRate));
  }
  return static_cast<std::int64_t>(position);
}

}  // namespace

std::int64_t VadSegment::startSample(double sampleRate) const { return samplePosition(startTime, sampleRate); }

std::int64_t VadSegment::endSample(double sampleRate) const { return samplePosition(endTime, sampleRate); }

}  // namespace quenvox
