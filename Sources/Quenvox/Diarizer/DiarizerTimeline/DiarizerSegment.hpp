#pragma once

// One stretch of speech of one speaker slot, in model output frames (end exclusive), with
// views in seconds and the mean evaluated activity over its active frames. Segments compare
// by position only: start, end and slot.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <string>

#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerUUID.hpp"

namespace quenvox {

struct DiarizerSegment {
  DiarizerUUID id = DiarizerUUID::random();  // fresh for every segment made
  int speakerIndex = 0;
  std::int64_t startFrame = 0;  // inclusive
  std::int64_t endFrame = 0;    // exclusive
  bool isFinalized = false;
  float frameDurationSeconds = 0.08f;
  float activity = 0;

  DiarizerSegment(int speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                  float frameDurationSeconds, float activity = 0);
  // Times become frames as secondsToFrames converts them (throws for unconvertible times).
  static DiarizerSegment fromTimes(int speakerIndex, float startTime, float endTime, bool finalized,
                                   float frameDurationSeconds, float activity = 0);

  std::int64_t length() const { return endFrame - startFrame; }
  float duration() const { return frameDurationSeconds * static_cast<float>(length()); }
  float startTime() const { return frameDurationSeconds * static_cast<float>(startFrame); }
  float endTime() const { return frameDurationSeconds * static_cast<float>(endFrame); }
  std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

  // Touching segments overlap.
  bool overlaps(const DiarizerSegment& other) const {
    return endFrame >= other.startFrame && other.endFrame >= startFrame;
  }
  // Takes in the other segment's span and length-weighted activity; keeps slot, flag and id.
  void absorb(const DiarizerSegment& other);
  void extendEnd(std::int64_t toFrame) { endFrame = std::max(endFrame, toFrame); }
  void extendStart(std::int64_t toFrame) { startFrame = std::min(startFrame, toFrame); }

  bool operator==(const DiarizerSegment& other) const {
    return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
  }
  // By start, then end, then slot.
  std::strong_ordering operator<=>(const DiarizerSegment& other) const {
    if (auto order = startFrame <=> other.startFrame; order != 0) return order;
    if (auto order = endFrame <=> other.endFrame; order != 0) return order;
    return speakerIndex <=> other.speakerIndex;
  }
};

}  // namespace quenvox
