#pragma once

// Converts a whole PCM buffer from one AudioFormat to another: sample type, rate (libsoxr),
// channel count and interleaving. A mono source is copied to every output channel; a source
// with several channels goes to a mono output as their average, and to an output with as many
// channels channel by channel. Runs on the calling thread.

#include "Platform/AudioConversion/AudioFormat.hpp"
#include "Platform/AudioConversion/AudioPCMBuffer.hpp"

namespace platform {

class AudioBufferConverter {
 public:
  AudioBufferConverter(const AudioFormat& from, const AudioFormat& to) : from_(from), to_(to) {}

  const AudioFormat& inputFormat() const { return from_; }
  const AudioFormat& outputFormat() const { return to_; }

  // Converts the valid frames of `input` into `output`, whose frame length becomes the frames
  // written. False, with `output` unchanged, when either buffer is not in this converter's
  // formats, the channel counts differ with neither side mono, the rates differ and one is
  // outside what SampleRateConverter supports, or the converted audio does not fit the
  // output's capacity.
  bool convert(const AudioPCMBuffer& input, AudioPCMBuffer& output) const;

 private:
  AudioFormat from_;
  AudioFormat to_;
};

}  // namespace platform
