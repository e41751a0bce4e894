/*
 * Translates a duration class predicted by the joint model into frames to advance, by
 * bounds-checked lookup. Example: with bins {0, 1, 2, 3, 4}, class 2 gives 2, and class 5 or -1
 * throws.
 */
#include "Quenvox/ASR/Shared/TdtDurationMapping.hpp"

#include <string>

#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox::TdtDurationMapping {

std::int64_t mapDurationBin(std::int64_t binIndex, const std::vector<std::int64_t>& durationBins) {
  if (binIndex < 0 || binIndex >= static_cast<std::int64_t>(durationBins.size())) {
    throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(binIndex));
  }
  return durationBins[static_cast<std::size_t>(binIndex)];
}

}  // namespace quenvox::TdtDurationMapping
