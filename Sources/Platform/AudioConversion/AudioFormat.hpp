#pragma once

// The layout of PCM audio: sample format, rate, channel count and interleaving.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class AudioCommonFormat { pcmFormatFloat32, pcmFormatFloat64, pcmFormatInt16, pcmFormatInt32 };

class AudioFormat {
 public:
  static constexpr std::uint32_t maxChannels = 1024;
  static constexpr double maxSampleRate = 10'000'000;

  // Nothing when the rate is not a finite value in (0, maxSampleRate] or the channel count
  // is not in 1...maxChannels.
  static std::optional<AudioFormat> make(AudioCommonFormat commonFormat, double sampleRate, std::uint32_t channelCount,
                                         bool interleaved);

  AudioCommonFormat commonFormat() const { return commonFormat_; }
  double sampleRate() const { return sampleRate_; }
  std::uint32_t channelCount() const { return channelCount_; }
  bool isInterleaved() const { return interleaved_; }
  std::size_t bytesPerSample() const;
  // "2 ch, 48000 Hz, Float32, deinterleaved".
  std::string description() const;

  bool operator==(const AudioFormat&) const = default;

 private:
  AudioFormat(AudioCommonFormat commonFormat, double sampleRate, std::uint32_t channelCount, bool interleaved)
      : commonFormat_(commonFormat), sampleRate_(sampleRate), channelCount_(channelCount), interleaved_(interleaved) {}

  AudioCommonFormat commonFormat_;
  double sampleRate_;
  std::uint32_t channelCount_;
  bool interleaved_;
};

}  // namespace platform
