#pragma once

// Settings of offline speech segmentation and of streaming speech events: durations in
// seconds, thresholds as probabilities. An aggregate set with designated initialisers;
// the operations that take one call validate() first, so a value outside its limits is
// refused there instead of being clamped.
//
//   VadSegmentationConfig config{.minSilenceDuration = 0.5, .speechPadding = 0.05};

#include <cstdint>
#include <limits>
#include <optional>

namespace quenvox {

struct VadSegmentationConfig {
  // Shortest speech run that becomes a segment.
  double minSpeechDuration = 0.15;
  // Silence that must last this long before a speech run ends.
  double minSilenceDuration = 0.75;
  // Speech runs longer than this are split; positive infinity means no limit.
  double maxSpeechDuration = 14.0;
  // Added around segments and event positions.
  double speechPadding = 0.1;
  // A silence inside over-long speech whose lowest probability is at or below this is the
  // preferred split point.
  float silenceThresholdForSplit = 0.3f;
  // The end ("negative") threshold; absent: derived from the start threshold.
  std::optional<float> negativeThreshold{};
  // Distance between the start and end thresholds.
  float negativeThresholdOffset = 0.15f;
  // A silence inside speech must be longer than this to be a split candidate.
  double minSilenceAtMaxSpeech = 0.098;
  // Without a deep candidate: true splits at the longest silence, false at the latest.
  bool useMaxPossibleSilenceAtMaxSpeech = true;

  static const VadSegmentationConfig defaultConfig;

  // Throws std::invalid_argument naming the first field outside its limits: durations and
  // the offset must be >= 0, the maximum speech duration > 0, the split threshold within
  // 0...1 and a negative threshold, when set, within 0...1. Not-a-number fails every limit.
  void validate() const;

  // `negativeThreshold` when set, else the larger of base - offset and 0.01.
  float effectiveNegativeThreshold(float base) const;
  // The start threshold: `defaultThreshold` without a negative threshold, else the smaller
  // of negative threshold + offset and 1.
  float startThreshold(float defaultThreshold) const;

  bool operator==(const VadSegmentationConfig&) const = default;
};

inline constexpr VadSegmentationConfig VadSegmentationConfig::defaultConfig{};

// Samples at 16 kHz in a duration, truncated toward zero. Durations too long to count in
// 64 bits (infinity among them) saturate at a bound that leaves room for the sums and
// doublings segmentation makes of these counts.
std::int64_t vadSampleCount(double seconds);

}  // namespace quenvox
