#pragma once

#include <cstdint>
#include <vector>

namespace quenvox {

// The segmentation of a whole recording: per window, per frame, the normalised log-probability
// of each powerset class and the 0/1 activity of each local speaker. Frame f of window k lies
// at chunkOffsets[k] + f x frameDuration seconds.
struct SegmentationOutput {
  std::vector<std::vector<std::vector<float>>> logProbs;       // [window][frame][class]
  std::vector<std::vector<std::vector<float>>> speakerWeights;  // [window][frame][local speaker]
  std::int64_t numChunks = 0;
  std::int64_t numFrames = 0;
  std::int64_t numSpeakers = 0;
  std::vector<double> chunkOffsets;  // seconds
  double frameDuration = 0;          // seconds per frame

  bool operator==(const SegmentationOutput&) const = default;
};

// One window of the same data, handed on while segmentation still runs.
struct SegmentationChunk {
  std::int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0;
  double frameDuration = 0;
  std::vector<std::vector<float>> logProbs;        // [frame][class]
  std::vector<std::vector<float>> speakerWeights;  // [frame][local speaker]

  bool operator==(const SegmentationChunk&) const = default;
};

// The speaker embedding of one local speaker in one window.
struct TimedEmbedding {
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  std::int64_t startFrame = 0;  // first and last frame whose mask weight exceeds 0.001
  std::int64_t endFrame = 0;
  std::vector<float> frameWeights;  // the mask the embedding was computed with
  double startTime = 0;             // seconds from the start of the recording
  double endTime = 0;
  std::vector<float> embedding256;  // the embedding model's output
  std::vector<double> rho128;       // its PLDA projection

  bool operator==(const TimedEmbedding&) const = default;
};

}  // namespace quenvox
