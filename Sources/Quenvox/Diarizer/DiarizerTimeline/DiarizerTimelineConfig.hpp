#pragma once

// How a speaker timeline turns per-frame activity into segments: the slot count, the frame
// duration, the hysteresis thresholds, padding and minimum lengths (in frames, with views in
// seconds), how many finalized frames it keeps, and whether segments go to its speakers.
// Set fields by name over the defaults, which equal defaultConfig(1, 0.08):
//
//   DiarizerTimelineConfig config{.numSpeakers = 4, .minFramesOn = 2};

#include <cstdint>
#include <optional>

#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerActivityType.hpp"

namespace quenvox {

// Seconds to frames: the quotient in 32-bit float rounded to nearest, halves away from zero.
// Throws DiarizerTimelineError::invalidConfiguration when the quotient is not finite or lies
// outside the 64-bit range (a frame duration of 0, infinite seconds), instead of converting it.
std::int64_t secondsToFrames(float seconds, float frameDurationSeconds);
// Frames to seconds: the count as 32-bit float times the frame duration.
inline float framesToSeconds(std::int64_t frames, float frameDurationSeconds) {
  return static_cast<float>(frames) * frameDurationSeconds;
}

struct DiarizerTimelineConfig {
  static constexpr int defaultNumSpeakers = 1;
  static constexpr float defaultFrameDurationSeconds = 0.08f;

  int numSpeakers = defaultNumSpeakers;          // speaker slots; at least 1
  float frameDurationSeconds = defaultFrameDurationSeconds;
  float onsetThreshold = 0.5f;                   // above it a silent slot starts speaking
  float offsetThreshold = 0.5f;                  // below it a speaking slot stops
  std::int64_t onsetPadFrames = 0;               // added before a detected start
  std::int64_t offsetPadFrames = 0;              // added after a detected end
  std::int64_t minFramesOn = 0;                  // shortest kept run
  std::int64_t minFramesOff = 0;                 // widest gap bridged by merging
  std::optional<std::int64_t> maxStoredFrames{};  // finalized frames kept; none = all, 0 = none
  DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
  bool storeSegments = true;                     // segments go into the timeline's speakers

  // The durations of the four frame counts, and setters that convert seconds (secondsToFrames).
  float onsetPadSeconds() const { return framesToSeconds(onsetPadFrames, frameDurationSeconds); }
  float offsetPadSeconds() const { return framesToSeconds(offsetPadFrames, frameDurationSeconds); }
  float minDurationOn() const { return framesToSeconds(minFramesOn, frameDurationSeconds); }
  float minDurationOff() const { return framesToSeconds(minFramesOff, frameDurationSeconds); }
  void setOnsetPadSeconds(float seconds) { onsetPadFrames = secondsToFrames(seconds, frameDurationSeconds); }
  void setOffsetPadSeconds(float seconds) { offsetPadFrames = secondsToFrames(seconds, frameDurationSeconds); }
  void setMinDurationOn(float seconds) { minFramesOn = secondsToFrames(seconds, frameDurationSeconds); }
  void setMinDurationOff(float seconds) { minFramesOff = secondsToFrames(seconds, frameDurationSeconds); }

  struct SecondsFields {
    std::optional<int> numSpeakers{};               // absent: 1
    std::optional<float> frameDurationSeconds{};    // absent: 0.08
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    float onsetPadSeconds = 0;
    float offsetPadSeconds = 0;
    float minDurationOn = 0;
    float minDurationOff = 0;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    std::optional<std::int64_t> maxStoredFrames{};
    bool storeSegments = true;
  };
  // The configuration with its durations given in seconds, converted with the resolved frame
  // duration; throws as secondsToFrames does.
  static DiarizerTimelineConfig fromSeconds(const SecondsFields& fields);

  // Thresholds 0.5, no padding or minimums, everything stored, sigmoid activity.
  static DiarizerTimelineConfig defaultConfig(std::optional<int> numSpeakers = std::nullopt,
                                              std::optional<float> frameDurationSeconds = std::nullopt);
  // Four slots of 80 ms frames, otherwise as defaultConfig.
  static const DiarizerTimelineConfig& sortformerDefault();

  // Throws DiarizerTimelineError::invalidConfiguration for a slot count below 1, a negative
  // pad, minimum or maxStoredFrames, or a frame duration that is not a finite value above 0:
  // the timeline divides by the slot count and counts frames from these fields.
  void validate() const;

  bool operator==(const DiarizerTimelineConfig&) const = default;
};

}  // namespace quenvox
