#pragma once

// A decoded file as mono float samples at another rate, produced block by block: each block
// of a fixed number of frames is read, its channels averaged and its rate converted as a
// stream. Memory stays one block of the file and its converted samples, whatever the file's
// header declares. Runs on the calling thread.

#include <cstdint>
#include <vector>

#include "Platform/AudioConversion/AudioFileReader.hpp"
#include "Platform/AudioConversion/SampleRateConverter.hpp"

namespace platform {

class MonoFileStream {
 public:
  // Reads `reader` from its position in blocks of up to `blockFrames` frames; `converter`
  // (kept by the caller) converts the rate, or none gives the samples at the file's own rate.
  MonoFileStream(AudioFileReader& reader, SampleRateConverter* converter, std::int64_t blockFrames);

  // Appends the samples of the next block to `output` (none while the converter's filter
  // fills) and answers true; answers false, appending nothing, once the file and the
  // converter's tail are through. Throws what the reader throws (AudioFileError, also for a
  // file that ends before the frames it declares) and std::runtime_error from the converter.
  bool appendNext(std::vector<float>& output);

 private:
  AudioFileReader& reader_;
  SampleRateConverter* converter_;
  std::int64_t blockFrames_;
  std::vector<float> block_;  // interleaved frames as read
  std::vector<float> mono_;
  bool ended_ = false;
};

}  // namespace platform
