/*
 * Turns the optional requested speaker counts into a min/max pair that fits the number of
 * embeddings, warns when the lower bound had to drop, and logs the result at debug level.
 */
#include "Quenvox/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"

#include <algorithm>
#include <string>

#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

namespace {

const AppLogger& constraintsLogger() {
  static const AppLogger logger("SpeakerCountConstraints");
  return logger;
}

}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
  // Caps a request at numEmbeddings and raises anything under 2 to 1. Zero and negative requests
  // become 1, and so does everything when there are 0 or 1 embeddings. Example: 5 requested with 3
  // embeddings gives 3.
  const auto bound = [&](std::int64_t requested) {
    const std::int64_t value = std::min(requested, numEmbeddings);
    return value < 2 ? std::int64_t{1} : value;
  };
  // An exact numSpeakers wins over both min and max, so the two bounds coincide. A missing max
  // defaults to numEmbeddings and a missing min to 1.
  const std::int64_t upper = bound(numSpeakers.value_or(maxSpeakers.value_or(numEmbeddings)));
  std::int64_t lower = bound(numSpeakers.value_or(minSpeakers.value_or(1)));
  // Example: min 4 and max 2 with 10 embeddings leaves lower 4 and upper 2, so lower becomes 2.
  if (upper < lower) {
    constraintsLogger().warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" + std::to_string(upper) +
                                "); clamping minSpeakers to " + std::to_string(upper));
    lower = upper;
  }
  SpeakerCountConstraints result;
  result.minSpeakers = lower;
  result.maxSpeakers = upper;
  // Also set when one or no embedding forces both bounds to 1.
  if (lower == upper) result.numSpeakers = lower;
  constraintsLogger().debug("Resolved constraints: numSpeakers=" +
                            (result.numSpeakers ? std::to_string(*result.numSpeakers) : std::string("nil")) +
                            ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
  return result;
}

}  // namespace quenvox
