#pragma once

// The values the Nemotron 3 parts exchange: the streaming state (speaker cache and FIFO of
// pre-encoder embeddings with their speaker probabilities), a chunk's output-rate result and a
// timed segment. Arrays are flat and frame-major (frame f, column c at f x width + c).

#include <vector>

#include "Quenvox/Diarizer/Nemotron3/Nemotron3Config.hpp"

namespace quenvox::nemotron3 {

struct Nemotron3StreamingState {
  std::vector<float> spkcache;       // spkcacheLen x preEncoderDims, valid rows first, zeros after
  int spkcacheLength = 0;            // valid cache rows
  std::vector<float> spkcachePreds;  // spkcacheLen x numSpeakers
  bool spkcacheCompressed = false;   // compressed at least once
  std::vector<float> fifo;           // fifoLen x preEncoderDims
  int fifoLength = 0;                // valid FIFO rows
  std::vector<float> fifoPreds;      // fifoLen x numSpeakers, offered to callers

  Nemotron3StreamingState() = default;
  // Full-size arrays of zeros, both lengths 0.
  explicit Nemotron3StreamingState(const Nemotron3Config& config);
  bool operator==(const Nemotron3StreamingState&) const = default;
};

struct Nemotron3ChunkResult {
  std::vector<float> probabilities;  // frameCount x numSpeakers, 10 ms frames
  int frameCount = 0;
  int numSpeakers = 0;
  bool operator==(const Nemotron3ChunkResult&) const = default;
};

struct Nemotron3Segment {
  int speakerIndex = 0;
  float startSeconds = 0;
  float endSeconds = 0;
  bool operator==(const Nemotron3Segment&) const = default;
};

}  // namespace quenvox::nemotron3
