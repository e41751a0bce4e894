#pragma once

// Band-limited sample-rate conversion of mono float audio (libsoxr), one block at a time or
// all at once. Runs on the calling thread.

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

  // Throws std::invalid_argument when either rate is not a finite value above 0 or the
  // converter cannot be set up for the pair.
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
