#pragma once

// Failures of the speaker timeline: prediction arrays that do not split into whole frames,
// configurations it cannot work with, and snapshots made for another number of slots.

#include <cstdint>
#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class DiarizerTimelineError : public platform::Error {
 public:
  enum class Kind {
    misalignedFinalizedPredictions,
    misalignedTentativePredictions,
    // A slot count below 1, a negative frame count, or seconds that do not convert to frames
    // (not finite, or beyond the 64-bit range once divided by the frame duration).
    invalidConfiguration,
    // A snapshot taken of a timeline with another number of slots.
    mismatchedSnapshot
  };

  static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t count, std::int64_t numSpeakers) {
    return DiarizerTimelineError(Kind::misalignedFinalizedPredictions, count, numSpeakers, {});
  }
  static DiarizerTimelineError misalignedTentativePredictions(std::int64_t count, std::int64_t numSpeakers) {
    return DiarizerTimelineError(Kind::misalignedTentativePredictions, count, numSpeakers, {});
  }
  static DiarizerTimelineError invalidConfiguration(std::string reason) {
    return DiarizerTimelineError(Kind::invalidConfiguration, 0, 0, std::move(reason));
  }
  static DiarizerTimelineError mismatchedSnapshot(std::int64_t snapshotSpeakers, std::int64_t numSpeakers) {
    return DiarizerTimelineError(Kind::mismatchedSnapshot, snapshotSpeakers, numSpeakers, {});
  }

  Kind kind() const { return kind_; }
  // The array length, or the snapshot's slot count.
  std::int64_t count() const { return count_; }
  std::int64_t numSpeakers() const { return numSpeakers_; }
  const std::string& reason() const { return reason_; }

  std::string errorDescription() const;
  std::string localizedDescription() const override { return errorDescription(); }

  bool operator==(const DiarizerTimelineError& other) const {
    return kind_ == other.kind_ && count_ == other.count_ && numSpeakers_ == other.numSpeakers_ &&
           reason_ == other.reason_;
  }

 private:
  DiarizerTimelineError(Kind kind, std::int64_t count, std::int64_t numSpeakers, std::string reason)
      : kind_(kind), count_(count), numSpeakers_(numSpeakers), reason_(std::move(reason)) {}
  Kind kind_;
  std::int64_t count_;
  std::int64_t numSpeakers_;
  std::string reason_;
};

}  // namespace quenvox
