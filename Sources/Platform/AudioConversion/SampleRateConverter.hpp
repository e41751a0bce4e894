#pragma once

// Band-limited sample-rate conversion of mono float audio (libsoxr), one block at a time or
// all at once. Non-finite input samples are converted as silence. Runs on the calling thread.

#include <memory>
#include <span>
#include <vector>

namespace platform {

class SampleRateConverter {
 public:
  enum class Quality {
    high,     // default conversions
    veryHigh  // conversions that ask for the best quality the converter has
  };

  // The rates converted, from far below telephone speech to ultrasonic capture. Outside them
  // a header's rate, not the audio, would set the size of the output or of the filters.
  static constexpr double minimumRate = 1000;
  static constexpr double maximumRate = 1'000'000;
  static bool supports(double rate) { return rate >= minimumRate && rate <= maximumRate; }

  // Throws std::invalid_argument when either rate is not supported or the converter cannot
  // be set up for the pair.
  SampleRateConverter(double inputRate, double outputRate, Quality quality);
  ~SampleRateConverter();
  SampleRateConverter(const SampleRateConverter&) = delete;
  SampleRateConverter& operator=(const SampleRateConverter&) = delete;

  // Converts the next block, appending what is ready to `output`.
  void process(std::span<const float> input, std::vector<float>& output);
  // Ends the stream, appending the samples still held back by the filter.
  void finish(std::vector<float>& output);

  // Converts a whole signal (input length x outputRate / inputRate samples, rounded).
  static std::vector<float> convert(std::span<const float> input, double inputRate, double outputRate, Quality quality);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
