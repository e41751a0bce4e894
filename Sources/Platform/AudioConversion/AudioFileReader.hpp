#pragma once

#include <cstdint>

#include "Platform/AudioConversion/AudioFormat.hpp"

namespace platform {

// Sequential reading of a decoded audio file as interleaved float frames.
class AudioFileReader {
 public:
  virtual ~AudioFileReader() = default;
  // The file's own rate and channels, as 32-bit float deinterleaved.
  virtual const AudioFormat& processingFormat() const = 0;
  // What frameLength() answers for a stream whose length the decoder cannot know.
  static constexpr std::int64_t unknownFrameLength = INT64_MAX;

  // Frames the file declares (may be more than a damaged file holds), or unknownFrameLength.
  virtual std::int64_t frameLength() const = 0;
  virtual std::int64_t framePosition() const = 0;
  // Reads up to `frames` frames of interleaved samples in -1...1 into `interleaved` and
  // returns how many were read (0 at the end). Throws AudioFileError when decoding fails,
  // also when the audio ends before the frames the file declares.
  virtual std::int64_t read(float* interleaved, std::int64_t frames) = 0;
};

}  // namespace platform
