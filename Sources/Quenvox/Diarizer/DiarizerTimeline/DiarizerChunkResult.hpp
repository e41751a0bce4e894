#pragma once

// One chunk of activity handed to the timeline: frame-major values (frame × numSpeakers +
// slot) of the frames that are final, then of the provisional frames that follow them.

#include <cstdint>
#include <vector>

namespace quenvox {

struct DiarizerChunkResult {
  std::int64_t startFrame = 0;  // absolute frame of the first finalized frame
  std::vector<float> finalizedPredictions;
  std::int64_t finalizedFrameCount = 0;
  std::vector<float> tentativePredictions;
  std::int64_t tentativeFrameCount = 0;

  std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }

  // The value of a slot in a frame counted within the chunk; 0 outside the chunk's data
  // (negative or too large frame or slot).
  float probability(int speaker, std::int64_t frame, int numSpeakers) const {
    return lookup(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
  }
  float tentativeProbability(int speaker, std::int64_t frame, int numSpeakers) const {
    return lookup(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
  }

  bool operator==(const DiarizerChunkResult&) const = default;

 private:
  static float lookup(const std::vector<float>& values, std::int64_t frameCount, int speaker, std::int64_t frame,
                      int numSpeakers) {
    if (frame < 0 || frame >= frameCount || speaker < 0 || speaker >= numSpeakers) return 0;
    const auto index = static_cast<std::size_t>(frame) * static_cast<std::size_t>(numSpeakers) +
                       static_cast<std::size_t>(speaker);
    return index < values.size() ? values[index] : 0.0f;
  }
};

}  // namespace quenvox
