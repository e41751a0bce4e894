#pragma once

#include <cstdint>
#include <vector>

namespace quenvox::TdtDurationMapping {

// The frames of a duration class. Throws ASRError::processingFailed("Duration bin index out of
// range: <index>") for a class outside the list.
std::int64_t mapDurationBin(std::int64_t binIndex, const std::vector<std::int64_t>& durationBins);

}  // namespace quenvox::TdtDurationMapping
