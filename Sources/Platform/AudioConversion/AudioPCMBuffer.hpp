#pragma once

// A block of PCM audio in one AudioFormat: up to `frameCapacity` frames, of which the first
// `frameLength` are valid. Interleaved buffers keep one run of frames x channels samples;
// deinterleaved ones keep one run per channel. Copies copy the samples.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/AudioConversion/AudioFormat.hpp"

namespace platform {

class AudioPCMBuffer {
 public:
  // Largest buffer made, in bytes (1 GiB); larger requests give nothing.
  static constexpr std::uint64_t maxBytes = std::uint64_t{1} << 30;

  // A zero-filled buffer with frame length 0, or nothing when it would exceed maxBytes.
  static std::optional<AudioPCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

  const AudioFormat& format() const { return format_; }
  std::uint32_t frameCapacity() const { return frameCapacity_; }
  std::uint32_t frameLength() const { return frameLength_; }
  // Throws std::out_of_range beyond the capacity.
  void setFrameLength(std::uint32_t frames);

  // Samples between two frames of one channel: the channel count when interleaved, else 1.
  std::size_t stride() const;
  // First sample of a channel, typed; null when the format holds another sample type or the
  // channel does not exist.
  float* floatChannelData(std::uint32_t channel);
  const float* floatChannelData(std::uint32_t channel) const;
  std::int16_t* int16ChannelData(std::uint32_t channel);
  std::int32_t* int32ChannelData(std::uint32_t channel);
  void* rawChannelData(std::uint32_t channel);
  const void* rawChannelData(std::uint32_t channel) const;

  // The valid frames of a channel as floats in -1...1 (integers scaled by 2^15 or 2^31).
  void copyChannelAsFloat(std::uint32_t channel, float* destination) const;
  // The valid frames as the average of all channels.
  void mixToMono(float* destination) const;
  // Writes floats in -1...1 into the first frames of a channel, in the buffer's sample type
  // (integers scaled by 2^15 or 2^31 and clamped to their range); the frame length is left
  // as it is. Throws std::out_of_range for a missing channel or more frames than the capacity.
  void setChannelFromFloat(std::uint32_t channel, std::span<const float> samples);

 private:
  AudioPCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity, std::size_t bytes)
      : format_(format), frameCapacity_(frameCapacity), storage_(bytes / sizeof(double) + 1) {}

  AudioFormat format_;
  std::uint32_t frameCapacity_;
  std::uint32_t frameLength_ = 0;
  std::vector<double> storage_;  // double-typed so every sample type is aligned
};

}  // namespace platform
