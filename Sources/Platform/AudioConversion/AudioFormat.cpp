/*
 * Validates and builds AudioFormat values, and derives their sample size and readable description
 * from the common format.
 */
#include "Platform/AudioConversion/AudioFormat.hpp"

#include <cmath>
#include <sstream>

namespace platform {

std::optional<AudioFormat> AudioFormat::make(AudioCommonFormat commonFormat, double sampleRate,
                                             std::uint32_t channelCount, bool interleaved) {
  // NaN and infinities fail isfinite. A rate of 0, a negative rate or one above ten million is
  // refused, as is a count of 0 or more than 1024 channels.
  if (!std::isfinite(sampleRate) || sampleRate <= 0 || sampleRate > maxSampleRate) return std::nullopt;
  if (channelCount < 1 || channelCount > maxChannels) return std::nullopt;
  return AudioFormat(commonFormat, sampleRate, channelCount, interleaved);
}

std::size_t AudioFormat::bytesPerSample() const {
  switch (commonFormat_) {
    case AudioCommonFormat::pcmFormatFloat32: return 4;
    case AudioCommonFormat::pcmFormatFloat64: return 8;
    case AudioCommonFormat::pcmFormatInt16: return 2;
    case AudioCommonFormat::pcmFormatInt32: return 4;
  }
  // Reached only for a value outside the enumerators, which the switch covers one by one; it then
  // answers the Float32 size.
  return 4;
}

std::string AudioFormat::description() const {
  const char* format = "Float32";
  switch (commonFormat_) {
    case AudioCommonFormat::pcmFormatFloat32: format = "Float32"; break;
    case AudioCommonFormat::pcmFormatFloat64: format = "Float64"; break;
    case AudioCommonFormat::pcmFormatInt16: format = "Int16"; break;
    case AudioCommonFormat::pcmFormatInt32: format = "Int32"; break;
  }
  std::ostringstream text;
  text << channelCount_ << " ch, " << sampleRate_ << " Hz, " << format << ", "
       << (interleaved_ ? "interleaved" : "deinterleaved");
  return text.str();
}

}  // namespace platform
