#pragma once

// The chunks of a whole recording, sliced from its log-mel frames computed at once; the same
// chunks the streaming front end releases for the same audio.

#include <optional>
#include <span>
#include <vector>

#include "Quenvox/Diarizer/Nemotron3/Nemotron3Chunk.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Config.hpp"

namespace quenvox::nemotron3 {

struct Nemotron3FeatureLoader {
  int lcMel = 0, rcMel = 0, coreMel = 0, melFeatures = 0, capacityMel = 0;
  std::vector<float> featSeq;  // frame-major, melFeatures per frame
  int featLength = 0;
  int featSeqLength = 0;
  int startFeat = 0;

  Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, int featLength, int featSeqLength);
  std::optional<Nemotron3Chunk> next();

  // The log-mel frames of a whole recording (centred frames, pre-emphasis from a previous
  // sample of 0): frame-major values and their frame count.
  struct Features {
    std::vector<float> frames;
    int featLength = 0;
  };
  static Features offlineFeatures(std::span<const float> samples);
};

}  // namespace quenvox::nemotron3
