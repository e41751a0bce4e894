/*
 * Turns durations in seconds into frame counts and builds or checks timeline configurations.
 * fromSeconds sets the slot count and frame duration first, because the four duration setters
 * divide by the frame duration already stored in the object. It does not validate, so negative
 * seconds become negative counts that only validate rejects.
 */
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineConfig.hpp"

#include <cmath>
#include <string>

#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineError.hpp"

namespace quenvox {

std::int64_t secondsToFrames(float seconds, float frameDurationSeconds) {
  const float quotient = seconds / frameDurationSeconds;
  // Example: a quotient of 2.5 becomes 3 and -2.5 becomes -3; a frame duration of 0 gives
  // infinity, or NaN for 0 s, and both fail the test below.
  const float rounded = std::round(quotient);  // halves away from zero
  // 2^63 is exactly representable; every float below it converts without overflow.
  constexpr float limit = 9223372036854775808.0f;
  // -2^63 passes because it is exactly the lowest 64-bit value; rounded is already whole, so the
  // cast loses nothing.
  if (!std::isfinite(rounded) || rounded >= limit || rounded < -limit) {
    throw DiarizerTimelineError::invalidConfiguration(std::to_string(seconds) + " s at " +
                                                      std::to_string(frameDurationSeconds) +
                                                      " s per frame is not a frame count");
  }
  return static_cast<std::int64_t>(rounded);
}

DiarizerTimelineConfig DiarizerTimelineConfig::fromSeconds(const SecondsFields& fields) {
  // The duration fields stay 0 here until the setters below overwrite them.
  DiarizerTimelineConfig config{
      .numSpeakers = fields.numSpeakers.value_or(defaultNumSpeakers),
      .frameDurationSeconds = fields.frameDurationSeconds.value_or(defaultFrameDurationSeconds),
      .onsetThreshold = fields.onsetThreshold,
      .offsetThreshold = fields.offsetThreshold,
      .maxStoredFrames = fields.maxStoredFrames,
      .activityType = fields.activityType,
      .storeSegments = fields.storeSegments};
  config.setOnsetPadSeconds(fields.onsetPadSeconds);
  config.setOffsetPadSeconds(fields.offsetPadSeconds);
  config.setMinDurationOn(fields.minDurationOn);
  config.setMinDurationOff(fields.minDurationOff);
  return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::optional<int> numSpeakers,
                                                             std::optional<float> frameDurationSeconds) {
  return DiarizerTimelineConfig{.numSpeakers = numSpeakers.value_or(defaultNumSpeakers),
                                .frameDurationSeconds = frameDurationSeconds.value_or(defaultFrameDurationSeconds)};
}

// A function-local static is built once, even under concurrent first calls, so every caller shares
// one object.
const DiarizerTimelineConfig& DiarizerTimelineConfig::sortformerDefault() {
  static const DiarizerTimelineConfig config = defaultConfig(4, 0.08f);
  return config;
}

void DiarizerTimelineConfig::validate() const {
  // Each check throws at once, so only the first failing rule is reported; a NaN frame duration
  // fails isfinite, and an absent maxStoredFrames is not checked.
  const auto refuse = [](const std::string& reason) { throw DiarizerTimelineError::invalidConfiguration(reason); };
  if (numSpeakers < 1) refuse("the speaker count " + std::to_string(numSpeakers) + " is below 1");
  if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0) {
    refuse("the frame duration " + std::to_string(frameDurationSeconds) + " s is not a positive finite value");
  }
  if (onsetPadFrames < 0 || offsetPadFrames < 0 || minFramesOn < 0 || minFramesOff < 0) {
    refuse("pads and minimum lengths must not be negative");
  }
  if (maxStoredFrames && *maxStoredFrames < 0) refuse("maxStoredFrames must not be negative");
}

}  // namespace quenvox
