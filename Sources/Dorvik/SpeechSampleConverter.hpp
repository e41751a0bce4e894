#pragma once

#include <memory>
#include <span>
#include <vector>

#include "Platform/Audio/CaptureFormat.hpp"

namespace platform {
class SampleRateConverter;
}

namespace dorvik {

// Turns captured audio of any rate and channel count into the samples every speech engine
// takes: 16 kHz, one channel, 32-bit float. Channels are averaged, then a band-limited
// resampler (not interpolation) changes the rate. It keeps its filter state from one block to
// the next, so a stream is converted as one piece; finish() flushes what the filter still
// holds at the end. One thread at a time.
class SpeechSampleConverter {
 public:
  static constexpr double targetRate = 16000;

  // Throws std::invalid_argument for a format that is not usable.
  explicit SpeechSampleConverter(const platform::CaptureFormat& input);
  ~SpeechSampleConverter();
  SpeechSampleConverter(const SpeechSampleConverter&) = delete;
  SpeechSampleConverter& operator=(const SpeechSampleConverter&) = delete;

  // Converts the next block of whole interleaved frames in the input format, appending what
  // is ready to `output`. Throws std::invalid_argument for a block in another format or of
  // part frames, std::runtime_error when the resampler fails; `output` then holds nothing new.
  void process(const platform::AudioBufferView& block, std::vector<float>& output);
  // Ends the stream, appending the samples the filter still holds.
  void finish(std::vector<float>& output);

 private:
  platform::CaptureFormat input_;
  std::unique_ptr<platform::SampleRateConverter> resampler_;  // absent at 16 kHz: nothing to resample
  std::vector<float> mono_;
  std::vector<float> converted_;
};

}  // namespace dorvik
