/*
 * Turns each window's speech probability into at most one live start or end event, with the
 * hysteresis carried in the caller's VadStreamState. step copies the incoming state, puts in the
 * model's next state and the advanced sample count, then decides on an event from the thresholds.
 * Event positions are clamped at 0 and, when asked, also given as seconds rounded by
 * roundedSeconds.
 */
#include "Quenvox/VAD/VadStreamTracker.hpp"

#include <algorithm>
#include <cmath>

#include "Quenvox/VAD/VadConstants.hpp"

namespace quenvox {

VadStreamTracker::VadStreamTracker(const VadSegmentationConfig& config, float defaultThreshold) {
  config.validate();
  start_ = config.startThreshold(defaultThreshold);
  end_ = config.effectiveNegativeThreshold(start_);
  padding_ = vadSampleCount(config.speechPadding);
  minSilence_ = vadSampleCount(config.minSilenceDuration);
}

VadStreamResult VadStreamTracker::step(const VadStreamState& state, std::int64_t windowSamples, float probability,
                                       VadState modelState, bool returnSeconds, int timeResolution) const {
  // processed is the stream position at the end of this window: 1024 samples so far plus a
  // 512-sample window gives 1536.
  const std::int64_t processed = state.processedSamples + windowSamples;
  VadStreamResult result{state, std::nullopt, probability};
  result.state.modelState = std::move(modelState);
  result.state.processedSamples = processed;
  auto& next = result.state;
  const auto emit = [&](VadStreamEvent::Kind kind, std::int64_t index) {
    // Padding can push a position before the stream's start; it is clamped to sample 0. For a
    // first 512-sample window with 480 samples of padding, 512 - 480 - 512 = -480 becomes 0.
    const std::int64_t position = std::max<std::int64_t>(index, 0);
    result.event = VadStreamEvent{kind, position,
                                  returnSeconds ? std::optional(roundedSeconds(position, timeResolution)) : std::nullopt};
  };

  if (probability >= start_) {
    // A start is placed at the window's first sample, moved back by the padding.
    if (!next.triggered) emit(VadStreamEvent::Kind::speechStart, processed - padding_ - windowSamples);
    next.triggered = true;
    next.tempEndSample.reset();
  } else if (probability < end_ && next.triggered) {
    // The silence is dated from the end of the first window below the end threshold. A window at
    // or above the start threshold clears it, but one between the thresholds leaves it in place.
    if (!next.tempEndSample) next.tempEndSample = processed;
    if (processed - *next.tempEndSample >= minSilence_) {
      // With 512-sample windows, a silence first seen at 10240 and a minimum of 1600 fires at
      // 12288 (a gap of 2048). The end is then 10240 - 512 + padding, the first silent window's
      // start moved on by the padding.
      emit(VadStreamEvent::Kind::speechEnd, *next.tempEndSample + padding_ - windowSamples);
      next.triggered = false;
      next.tempEndSample.reset();
    }
  }
  // Between the thresholds (and for a probability that is not a number) the state holds.
  return result;
}

double VadStreamTracker::roundedSeconds(std::int64_t sampleIndex, int places) {
  // For 12345 samples at 2 places: 12345 / 16000 = 0.7715625, times 100 is 77.15625, which rounds
  // to 77, so the result is 0.77.
  const double scale = std::pow(10.0, std::clamp(places, -15, 15));
  return std::round(static_cast<double>(sampleIndex) / VadConstants::sampleRate * scale) / scale;
}

}  // namespace quenvox
