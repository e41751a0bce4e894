#pragma once

#include <vector>

namespace quenvox::nemotron3 {

// One chunk of log-mel features as both front ends hand it out; counts are mel frames.
struct Nemotron3Chunk {
  std::vector<float> features;  // chunkMelFrames x melFeatures, zeros after the last valid frame
  int length = 0;               // valid frames
  int leftOffset = 0;           // left-context frames at the start
  int rightOffset = 0;          // right-context frames at the end
  bool operator==(const Nemotron3Chunk&) const = default;
};

}  // namespace quenvox::nemotron3
