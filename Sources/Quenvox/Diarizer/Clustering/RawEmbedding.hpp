#pragma once

#include <span>
#include <vector>

#include "Quenvox/Diarizer/Core/Date.hpp"
#include "Quenvox/Diarizer/Core/UUID.hpp"
#include "Quenvox/Diarizer/VDSPOperations.hpp"

namespace quenvox {

// One embedding of a speaker's history: from which segment, when, and its unit-length values.
class RawEmbedding {
 public:
  // Stores the embedding made unit length.
  RawEmbedding(diarizer::UUID segmentId, std::span<const float> embedding, diarizer::Date timestamp)
      : segmentId_(segmentId), embedding_(VDSPOperations::l2Normalize(embedding)), timestamp_(timestamp) {}

  // The values exactly as given (JSON decoding keeps what it reads).
  static RawEmbedding stored(diarizer::UUID segmentId, std::vector<float> embedding, diarizer::Date timestamp) {
    RawEmbedding raw(segmentId, {}, timestamp);
    raw.embedding_ = std::move(embedding);
    return raw;
  }

  const diarizer::UUID& segmentId() const { return segmentId_; }
  const std::vector<float>& embedding() const { return embedding_; }
  const diarizer::Date& timestamp() const { return timestamp_; }

  bool operator==(const RawEmbedding&) const = default;

 private:
  diarizer::UUID segmentId_;
  std::vector<float> embedding_;
  diarizer::Date timestamp_;
};

}  // namespace quenvox
