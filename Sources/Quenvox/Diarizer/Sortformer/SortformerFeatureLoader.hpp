#pragma once

// A whole recording's log-mel features, computed once (centred transform) and handed out chunk
// by chunk with left and right context, in the geometry the streaming diarizer builds as audio
// arrives. Counts are mel frames.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Quenvox/Diarizer/Sortformer/SortformerConfig.hpp"

namespace quenvox {

class SortformerFeatureLoader {
 public:
  struct Chunk {
    std::vector<float> chunkFeatures;  // frame-major, melFeatures per frame
    std::int64_t chunkLength = 0;      // frames in chunkFeatures
    std::int64_t leftOffset = 0;       // left-context frames in front of the core
    std::int64_t rightOffset = 0;      // right-context frames after the core
  };

  // `audio` at 16 kHz.
  SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

  // The next chunk whose whole right context exists; none once no such chunk is left (and
  // from then on).
  std::optional<Chunk> next();
  // At the end of the recording, after next() gave none: the frames from the next core on as
  // one last chunk with its left context and no right context (the model input is
  // zero-padded), so the end of the recording reaches the model too. None when no frame is
  // left; each frame is handed out once.
  std::optional<Chunk> tail();

  std::int64_t numChunks = 0;  // chunks next() yields: max(0, (featLength - rc) / chunkLen)
  std::int64_t lc = 0;         // left-context frames
  std::int64_t rc = 0;         // right-context frames
  std::int64_t chunkLen = 0;   // core frames
  std::int64_t melFeatures = 0;
  std::vector<float> featSeq;
  std::int64_t featLength = 0;     // frames computed
  std::int64_t featSeqLength = 0;  // frames in featSeq (1 for empty audio)
  std::int64_t startFeat = 0;      // first core frame of the next chunk
  std::int64_t endFeat = 0;        // end of the last core range examined

 private:
  Chunk cut(std::int64_t from, std::int64_t to, std::int64_t leftOffset, std::int64_t rightOffset) const;
};

}  // namespace quenvox
