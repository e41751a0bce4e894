#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// The format of captured audio: 32-bit float samples at the device's own rate, its channels
// interleaved frame by frame.
struct CaptureFormat {
  double sampleRate = 0;   // Hz
  std::uint32_t channels = 0;

  // A device without input offers a rate of 0 or no channel.
  bool isUsable() const { return sampleRate > 0 && channels > 0; }
  bool operator==(const CaptureFormat&) const = default;
};

// One captured buffer: frames × channels interleaved samples, valid only during the call
// that hands it over.
struct AudioBufferView {
  std::span<const float> samples;
  CaptureFormat format;

  std::size_t frames() const { return format.channels == 0 ? 0 : samples.size() / format.channels; }
};

}  // namespace platform
