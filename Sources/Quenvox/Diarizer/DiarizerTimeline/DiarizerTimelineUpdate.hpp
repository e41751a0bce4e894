#pragma once

// What one timeline update produced: the segments it finalized, the complete current set of
// provisional segments, and the chunk it applied.

#include <vector>

#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerChunkResult.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerSegment.hpp"

namespace quenvox {

struct DiarizerTimelineUpdate {
  std::vector<DiarizerSegment> finalizedSegments;
  std::vector<DiarizerSegment> tentativeSegments;
  DiarizerChunkResult chunkResult;
};

}  // namespace quenvox
