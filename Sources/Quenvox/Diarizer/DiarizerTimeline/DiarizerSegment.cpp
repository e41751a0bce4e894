/*
 * Builds segments from frames or from times, and merges one segment into another while keeping the
 * slot, flag and identity of the one that absorbs.
 */
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerSegment.hpp"

#include <algorithm>

#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineConfig.hpp"

namespace quenvox {

DiarizerSegment::DiarizerSegment(int speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                                 float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity) {}

// Both ends are converted with the same frame duration that the segment keeps for its own seconds
// views.
DiarizerSegment DiarizerSegment::fromTimes(int speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
  return DiarizerSegment(speakerIndex, secondsToFrames(startTime, frameDurationSeconds),
                         secondsToFrames(endTime, frameDurationSeconds), finalized, frameDurationSeconds, activity);
}

// Lengths are read before the span widens, so each side is weighted by its own frames: 4 frames at
// 0.5 absorbing 2 frames at 0.8 gives (2 + 1.6) / 6 = 0.6. Two empty segments give 0, and any gap
// between the two ends up inside the merged span.
void DiarizerSegment::absorb(const DiarizerSegment& other) {
  const auto a = static_cast<float>(length());
  const auto b = static_cast<float>(other.length());
  activity = a + b > 0 ? (activity * a + other.activity * b) / (a + b) : 0.0f;
  startFrame = std::min(startFrame, other.startFrame);
  endFrame = std::max(endFrame, other.endFrame);
}

}  // namespace quenvox
