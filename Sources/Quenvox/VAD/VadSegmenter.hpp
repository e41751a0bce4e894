#pragma once

// Offline segmentation: per-window speech probabilities of a whole recording (window i covers
// the 4096 samples from i x 4096) become speech ranges in samples at 16 kHz. Speech starts at
// a window at or above the start threshold and ends once it has stayed below the lower end
// threshold for the minimum silence; speech longer than the maximum is split, preferring a
// deep silence inside it; ranges are then padded, and padding that would overlap is shared.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Quenvox/VAD/VadSegment.hpp"
#include "Quenvox/VAD/VadSegmentationConfig.hpp"

namespace quenvox {

class VadSegmenter {
 public:
  struct Range {
    std::int64_t start = 0;  // first sample
    std::int64_t end = 0;    // one past the last sample
    bool operator==(const Range&) const = default;
  };

  // Validates the configuration (std::invalid_argument); `defaultThreshold` is the
  // detector's, the start threshold when the configuration sets no negative threshold.
  VadSegmenter(const VadSegmentationConfig& config, float defaultThreshold);

  // Speech ranges of a recording of `totalSamples` samples before padding, in order.
  std::vector<Range> speechRanges(std::span<const float> probabilities, std::int64_t totalSamples) const;
  // Pads the ranges by `padding` samples and keeps them within 0...totalSamples; where two
  // would come closer than twice the padding they share the gap. Empty ranges are dropped.
  static std::vector<Range> padAndMerge(std::vector<Range> ranges, std::int64_t padding, std::int64_t totalSamples);
  // Both steps; nothing for no windows or a total of 0 or less.
  std::vector<Range> ranges(std::span<const float> probabilities, std::int64_t totalSamples) const;
  // The ranges in seconds.
  std::vector<VadSegment> segments(std::span<const float> probabilities, std::int64_t totalSamples) const;

  float startThreshold() const { return start_; }
  float endThreshold() const { return end_; }

 private:
  VadSegmentationConfig config_;
  float start_;
  float end_;
  std::int64_t minSpeech_;
  std::int64_t minSilence_;
  std::int64_t minSilenceAtMax_;
  std::int64_t padding_;
  // Absent: no limit.
  std::optional<std::int64_t> maxSpeech_;
};

}  // namespace quenvox
