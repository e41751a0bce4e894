#pragma once

// Live speech events: a hysteresis over the probabilities of consecutive windows with a start
// and a lower end threshold, a minimum silence before an end, and padding applied to the
// reported positions. Holds only the configuration; the stream's state is the caller's.

#include <cstdint>

#include "Quenvox/VAD/VadSegmentationConfig.hpp"
#include "Quenvox/VAD/VadStreamResult.hpp"

namespace quenvox {

class VadStreamTracker {
 public:
  // Validates the configuration (std::invalid_argument); `defaultThreshold` is the
  // detector's, the start threshold when the configuration sets no negative threshold.
  VadStreamTracker(const VadSegmentationConfig& config, float defaultThreshold);

  // Advances `state` by one window of `windowSamples` own samples whose probability and
  // next model state the model gave. Event times are rounded to `timeResolution` decimal
  // places (halves away from zero) when `returnSeconds` is set.
  VadStreamResult step(const VadStreamState& state, std::int64_t windowSamples, float probability, VadState modelState,
                       bool returnSeconds, int timeResolution) const;

  // index / 16000 s rounded to `places` decimal places, halves away from zero. Places beyond
  // ±15 count as ±15: a double holds no finer time, and larger powers of ten would overflow.
  static double roundedSeconds(std::int64_t sampleIndex, int places);

  float startThreshold() const { return start_; }
  float endThreshold() const { return end_; }

 private:
  float start_;
  float end_;
  std::int64_t padding_;
  std::int64_t minSilence_;
};

}  // namespace quenvox
