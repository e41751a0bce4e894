#pragma once

// Captured audio as a capture service hands it over: a stream description and the raw bytes
// of `sampleCount` frames (interleaved frames, or one run per channel when deinterleaved).

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/AudioConversion/AudioFormat.hpp"

namespace platform {

struct AudioStreamDescription {
  double sampleRate = 0;
  AudioCommonFormat format = AudioCommonFormat::pcmFormatFloat32;
  std::uint32_t channelsPerFrame = 0;
  bool interleaved = true;
};

struct MediaSampleBuffer {
  // Status of a copy from a buffer whose bytes are fewer than its frames need.
  static constexpr std::int32_t copyStatusDataTooShort = -1;

  std::optional<AudioStreamDescription> formatDescription;  // absent when the capture gave none
  std::int64_t sampleCount = 0;
  std::vector<std::uint8_t> data;
};

}  // namespace platform
