#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Quenvox/Diarizer/Core/UUID.hpp"

namespace quenvox {

// One span of speech attributed to one speaker; identified by its fresh id alone.
class TimedSpeakerSegment {
 public:
  TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds, float endTimeSeconds,
                      float qualityScore)
      : speakerId_(std::move(speakerId)),
        embedding_(std::move(embedding)),
        startTimeSeconds_(startTimeSeconds),
        endTimeSeconds_(endTimeSeconds),
        qualityScore_(qualityScore) {}

  const diarizer::UUID& id() const { return id_; }
  const std::string& speakerId() const { return speakerId_; }
  const std::vector<float>& embedding() const { return embedding_; }
  float startTimeSeconds() const { return startTimeSeconds_; }
  float endTimeSeconds() const { return endTimeSeconds_; }
  float qualityScore() const { return qualityScore_; }
  // Not clamped: a segment that ends before it starts has a negative duration.
  float durationSeconds() const { return endTimeSeconds_ - startTimeSeconds_; }

 private:
  diarizer::UUID id_;
  std::string speakerId_;
  std::vector<float> embedding_;
  float startTimeSeconds_;
  float endTimeSeconds_;
  float qualityScore_;
};

}  // namespace quenvox
