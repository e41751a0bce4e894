/*
 * Builds the message for each error kind from the stored count, slot count and reason, using only
 * the fields that kind fills.
 */
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineError.hpp"

namespace quenvox {

std::string DiarizerTimelineError::errorDescription() const {
  const std::string count = std::to_string(count_);
  const std::string speakers = std::to_string(numSpeakers_);
  switch (kind_) {
    case Kind::misalignedFinalizedPredictions:
      return "The number of finalized predictions (" + count + ") isn't a multiple of the speaker count (" + speakers +
             ").";
    case Kind::misalignedTentativePredictions:
      return "The number of tentative predictions (" + count + ") isn't a multiple of the speaker count (" + speakers +
             ").";
    case Kind::invalidConfiguration:
      return "Invalid timeline configuration: " + reason_;
    case Kind::mismatchedSnapshot:
      return "The snapshot has " + count + " speaker slots but the timeline has " + speakers + ".";
  }
  // Reached only for a Kind value outside the enumerators, such as one cast from an integer; the
  // message is then empty.
  return {};
}

}  // namespace quenvox
