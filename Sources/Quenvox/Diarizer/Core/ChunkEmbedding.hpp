#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenvox {

// The embedding of one local speaker of one segmentation chunk, with its PLDA projection.
struct ChunkEmbedding {
  std::string speakerId;
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;  // the local speaker slot within the chunk
  double startTimeSeconds = 0;    // the span the embedding covers, from the start of the audio
  double endTimeSeconds = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;

  // One object with the seven field names as keys, in field order.
  std::string toJSON() const;
  // All seven keys are required; the lists' lengths are not checked. Throws
  // platform::JSONError for anything else.
  static ChunkEmbedding fromJSON(std::string_view text);

  bool operator==(const ChunkEmbedding&) const = default;
};

}  // namespace quenvox
