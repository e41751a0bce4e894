#pragma once

// Turns any audio the package is handed (a file, a PCM buffer in any layout, captured sample
// buffers, a float array at another rate) into mono 32-bit float samples at the target rate;
// non-finite input samples come out as silence. Files are decoded by libsndfile and rates
// converted by libsoxr. Holds no mutable state: one converter may serve several threads at once.

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "Platform/AudioConversion/AudioFileReader.hpp"
#include "Platform/AudioConversion/AudioFormat.hpp"
#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Platform/AudioConversion/MediaSampleBuffer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

class AudioConverter {
 public:
  // The longest audio a file conversion holds in memory, in seconds: enough for any dictation
  // or meeting that fits there comfortably (86.4 million samples, 346 MB, at 16 kHz). Longer
  // files take the disk-backed road (AudioSourceFactory::makeDiskBackedSource), whose memory
  // stays one block.
  static constexpr double defaultMaxDuration = 90 * 60;

  // Without a format the target is 32-bit float, 16000 Hz, one channel, deinterleaved.
  // `maxDuration` is the ceiling of a file conversion's output, in seconds (infinity for none);
  // throws AudioConverterError::failedToCreateConverter for one below 0 or not a number.
  explicit AudioConverter(std::optional<platform::AudioFormat> targetFormat = std::nullopt, bool debug = false,
                          double maxDuration = defaultMaxDuration);
  // A mono float target at the given rate; throws AudioConverterError::failedToCreateConverter
  // for a rate that is not a finite value above 0.
  explicit AudioConverter(double sampleRate, bool debug = false, double maxDuration = defaultMaxDuration);

  const platform::AudioFormat& targetFormat() const { return targetFormat_; }
  double maxDuration() const { return maxDuration_; }

  // Reads and converts a whole file, block by block. Errors opening or reading it are the
  // reader's platform::AudioFileError, passed on unchanged, wherever in the file the read
  // fails; a rate the rate converter does not take is failedToCreateConverter. A file whose
  // output would pass maxDuration() is tooLongForMemory: refused before reading when its
  // header declares that much, or as soon as its audio does.
  std::vector<float> resampleAudioFile(const std::filesystem::path& path) const;
  std::vector<float> resampleAudioFile(platform::AudioFileReader& file) const;
  std::vector<float> resampleBuffer(const platform::AudioPCMBuffer& buffer) const;
  // Appends what resampleBuffer(buffer) returns to `destination`; a buffer already in the
  // target format is copied straight in, without a temporary array.
  void appendBuffer(const platform::AudioPCMBuffer& buffer, std::vector<float>& destination) const;
  // Mono samples at `sourceRate` to the target rate (the input unchanged when rates match).
  std::vector<float> resample(std::span<const float> samples, double sourceRate) const;
  std::vector<float> resampleSampleBuffer(const platform::MediaSampleBuffer& sampleBuffer) const;
  platform::AudioPCMBuffer extractAVAudioPCMBuffer(const platform::MediaSampleBuffer& sampleBuffer) const;

 private:
  std::vector<float> convert(const platform::AudioPCMBuffer& buffer, const platform::AudioFormat& format) const;
  void logConversion(std::int64_t inputFrames, std::size_t outputSamples) const;

  AppLogger logger_;
  platform::AudioFormat targetFormat_;
  bool debug_;
  double maxDuration_;
};

}  // namespace quenvox
