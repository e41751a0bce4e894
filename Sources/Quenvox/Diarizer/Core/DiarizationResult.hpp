#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quenvox/Diarizer/Core/ChunkEmbedding.hpp"
#include "Quenvox/Diarizer/Core/PipelineTimings.hpp"
#include "Quenvox/Diarizer/Core/TimedSpeakerSegment.hpp"

namespace quenvox {

// The outcome of one diarization call: the segments in the producer's order and, where the
// producer gives them, the speakers' embeddings by id, the chunk embeddings and the timings.
struct DiarizationResult {
  std::vector<TimedSpeakerSegment> segments;
  std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  std::optional<PipelineTimings> timings;
};

}  // namespace quenvox
