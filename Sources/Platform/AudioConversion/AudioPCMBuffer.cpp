/*
 * Implements AudioPCMBuffer's storage access: sizing checked in 64-bit arithmetic, per-channel
 * addressing for interleaved and deinterleaved layouts, and conversion of one channel at a time to
 * and from float. Every conversion takes the channel's first sample from rawChannelData() and the
 * step between its samples from stride(), so the same loops serve both layouts. Integer samples
 * map to float by dividing by 2^15 or 2^31, and back by multiplying, rounding and clamping.
 */
#include "Platform/AudioConversion/AudioPCMBuffer.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace platform {

std::optional<AudioPCMBuffer> AudioPCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
  // The product is taken in 64 bits so it cannot wrap: even 4294967295 frames × 1024 channels × 8
  // bytes fits, and anything over maxBytes gives nothing.
  const std::uint64_t bytes = std::uint64_t{frameCapacity} * format.channelCount() * format.bytesPerSample();
  if (bytes > maxBytes) return std::nullopt;
  return AudioPCMBuffer(format, frameCapacity, static_cast<std::size_t>(bytes));
}

void AudioPCMBuffer::setFrameLength(std::uint32_t frames) {
  if (frames > frameCapacity_) {
    throw std::out_of_range("frame length " + std::to_string(frames) + " exceeds the capacity of " +
                            std::to_string(frameCapacity_) + " frames");
  }
  frameLength_ = frames;
}

// Interleaved samples of one channel lie channelCount apart; deinterleaved ones are adjacent.
std::size_t AudioPCMBuffer::stride() const { return format_.isInterleaved() ? format_.channelCount() : 1; }

const void* AudioPCMBuffer::rawChannelData(std::uint32_t channel) const {
  if (channel >= format_.channelCount()) return nullptr;
  const auto* base = reinterpret_cast<const unsigned char*>(storage_.data());
  // Example, Float32 with 2 channels and capacity 100: interleaved, channel 1 begins at byte 4;
  // deinterleaved, it begins at sample 100, which is byte 400.
  const std::size_t sampleOffset = format_.isInterleaved() ? channel : std::size_t{channel} * frameCapacity_;
  return base + sampleOffset * format_.bytesPerSample();
}

void* AudioPCMBuffer::rawChannelData(std::uint32_t channel) {
  // The writable overloads reuse the const lookups, so the range and format checks live in one
  // place.
  return const_cast<void*>(static_cast<const AudioPCMBuffer*>(this)->rawChannelData(channel));
}

const float* AudioPCMBuffer::floatChannelData(std::uint32_t channel) const {
  if (format_.commonFormat() != AudioCommonFormat::pcmFormatFloat32) return nullptr;
  return static_cast<const float*>(rawChannelData(channel));
}

float* AudioPCMBuffer::floatChannelData(std::uint32_t channel) {
  return const_cast<float*>(static_cast<const AudioPCMBuffer*>(this)->floatChannelData(channel));
}

std::int16_t* AudioPCMBuffer::int16ChannelData(std::uint32_t channel) {
  if (format_.commonFormat() != AudioCommonFormat::pcmFormatInt16) return nullptr;
  return static_cast<std::int16_t*>(rawChannelData(channel));
}

std::int32_t* AudioPCMBuffer::int32ChannelData(std::uint32_t channel) {
  if (format_.commonFormat() != AudioCommonFormat::pcmFormatInt32) return nullptr;
  return static_cast<std::int32_t*>(rawChannelData(channel));
}

// Copies frameLength_ samples, not the capacity, so destination must hold that many floats.
void AudioPCMBuffer::copyChannelAsFloat(std::uint32_t channel, float* destination) const {
  const void* data = rawChannelData(channel);
  if (!data) throw std::out_of_range("no channel " + std::to_string(channel));
  const std::size_t step = stride();
  switch (format_.commonFormat()) {
    case AudioCommonFormat::pcmFormatFloat32: {
      const auto* samples = static_cast<const float*>(data);
      for (std::uint32_t i = 0; i < frameLength_; ++i) destination[i] = samples[i * step];
      return;
    }
    case AudioCommonFormat::pcmFormatFloat64: {
      const auto* samples = static_cast<const double*>(data);
      for (std::uint32_t i = 0; i < frameLength_; ++i) destination[i] = static_cast<float>(samples[i * step]);
      return;
    }
    case AudioCommonFormat::pcmFormatInt16: {
      const auto* samples = static_cast<const std::int16_t*>(data);
      // Int16 -32768 maps to exactly -1.0, and 32767 maps to about 0.99997.
      for (std::uint32_t i = 0; i < frameLength_; ++i) destination[i] = samples[i * step] * (1.0f / 32768.0f);
      return;
    }
    case AudioCommonFormat::pcmFormatInt32: {
      const auto* samples = static_cast<const std::int32_t*>(data);
      for (std::uint32_t i = 0; i < frameLength_; ++i) {
        destination[i] = static_cast<float>(samples[i * step] * (1.0 / 2147483648.0));
      }
      return;
    }
  }
}

// Sums every channel into destination and divides by the count: 0.5 and 0.1 on two channels give
// 0.3. Destination needs room for frameLength_ floats.
void AudioPCMBuffer::mixToMono(float* destination) const {
  const std::uint32_t channels = format_.channelCount();
  copyChannelAsFloat(0, destination);
  if (channels == 1) return;
  std::vector<float> channel(frameLength_);
  for (std::uint32_t c = 1; c < channels; ++c) {
    copyChannelAsFloat(c, channel.data());
    for (std::uint32_t i = 0; i < frameLength_; ++i) destination[i] += channel[i];
  }
  const float scale = 1.0f / static_cast<float>(channels);
  for (std::uint32_t i = 0; i < frameLength_; ++i) destination[i] *= scale;
}

namespace {

template <class Integer>
Integer scaledSample(float value, double scale) {
  // Rounds to nearest in the current rounding mode and clamps to [-scale, scale-1]. For Int16, 1.0
  // becomes 32768 and then 32767, -1.0 stays -32768, and infinities hit the bounds. NaN, which
  // fails equality with itself, becomes 0.
  const double scaled = std::nearbyint(static_cast<double>(value) * scale);
  if (!(scaled == scaled)) return 0;  // NaN
  return static_cast<Integer>(std::clamp(scaled, -scale, scale - 1));
}

}  // namespace

void AudioPCMBuffer::setChannelFromFloat(std::uint32_t channel, std::span<const float> samples) {
  void* data = rawChannelData(channel);
  if (!data) throw std::out_of_range("no channel " + std::to_string(channel));
  // Writes samples.size() frames from the channel's start and leaves frameLength_ as it was. The
  // caller sets it, as AudioBufferConverter does after writing all channels.
  if (samples.size() > frameCapacity_) {
    throw std::out_of_range(std::to_string(samples.size()) + " frames exceed the capacity of " +
                            std::to_string(frameCapacity_) + " frames");
  }
  const std::size_t step = stride();
  switch (format_.commonFormat()) {
    case AudioCommonFormat::pcmFormatFloat32: {
      auto* out = static_cast<float*>(data);
      for (std::size_t i = 0; i < samples.size(); ++i) out[i * step] = samples[i];
      return;
    }
    case AudioCommonFormat::pcmFormatFloat64: {
      auto* out = static_cast<double*>(data);
      for (std::size_t i = 0; i < samples.size(); ++i) out[i * step] = samples[i];
      return;
    }
    case AudioCommonFormat::pcmFormatInt16: {
      auto* out = static_cast<std::int16_t*>(data);
      for (std::size_t i = 0; i < samples.size(); ++i) out[i * step] = scaledSample<std::int16_t>(samples[i], 32768.0);
      return;
    }
    case AudioCommonFormat::pcmFormatInt32: {
      auto* out = static_cast<std::int32_t*>(data);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        out[i * step] = scaledSample<std::int32_t>(samples[i], 2147483648.0);
      }
      return;
    }
  }
}

}  // namespace platform
