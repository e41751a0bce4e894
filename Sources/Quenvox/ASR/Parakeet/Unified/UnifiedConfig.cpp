/*
 * Builds the encoder bundle's context suffix and checks a configuration's counts before an engine
 * uses it.
 */
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <stdexcept>

#include "Quenvox/ASR/Parakeet/Unified/UnifiedConstants.hpp"

namespace quenvox {

std::string UnifiedConfig::contextSuffix() const {
  return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

void UnifiedConfig::validate() const {
  constexpr std::int64_t limit = 1 << 24;  // bounds every count so that no product overflows
  const auto within = [](std::int64_t value, std::int64_t low) { return value >= low && value <= limit; };
  // The window cap is sampleRate x 600 samples: the defaults give (70 + 13 + 13) x 1280 = 122880
  // samples against a cap of 9600000.
  const bool valid = within(leftFrames, 0) && within(chunkFrames, 1) && within(rightFrames, 0) &&
                     within(sampleRate, 1) && within(frameSamples, UnifiedConstants::hopLength) &&
                     frameSamples % UnifiedConstants::hopLength == 0 && frameSamples <= sampleRate && within(melFeatures, 1) &&
                     within(decoderLayers, 1) && within(decoderHidden, 1) && within(blankIdx, 0) &&
                     within(maxSymbolsPerFrame, 1) && windowSamples() <= sampleRate * 600;
  // The message names only the three context counts, not the field that failed.
  if (!valid) throw std::invalid_argument("Unsupported unified configuration " + contextSuffix());
}

}  // namespace quenvox
