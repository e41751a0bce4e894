#pragma once

#include <cstdint>

namespace quenvox::diarizer {

// The time grid of one chunk's segmentation frames, seconds.
struct SlidingWindow {
  double start = 0;     // the chunk's offset
  double duration = 0;  // of one frame; segment times do not use it
  double step = 0;      // between frames

  // The start of frame f.
  double time(std::int64_t frame) const { return start + step * static_cast<double>(frame); }

  bool operator==(const SlidingWindow&) const = default;
};

// Seconds spent on one chunk by each stage.
struct ChunkTimings {
  double segmentationTime = 0;
  double embeddingTime = 0;
  double speakerClusteringTime = 0;
};

}  // namespace quenvox::diarizer
