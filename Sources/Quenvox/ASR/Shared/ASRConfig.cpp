/*
 * Builds an ASRConfig from its fields and applies the two floors.
 */
#include "Quenvox/ASR/Shared/ASRConfig.hpp"

#include <cmath>

namespace quenvox {

ASRConfig::ASRConfig(ASRConfigFields fields) : ASRConfigFields(std::move(fields)) {
  if (parallelChunkConcurrency < 2) parallelChunkConcurrency = 1;
  // NaN compares false with 0.5, so isnan catches it separately.
  if (std::isnan(seamGapRepairMinGapSeconds) || seamGapRepairMinGapSeconds < 0.5) seamGapRepairMinGapSeconds = 0.5;
}

}  // namespace quenvox
