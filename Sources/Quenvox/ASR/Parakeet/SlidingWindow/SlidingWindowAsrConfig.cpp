/*
 * Derives sample counts from the configured durations, builds the recogniser configuration and
 * checks the window geometry. Every sample count goes through one conversion that cannot overflow.
 * validate refuses durations that are not finite first and then relies on those counts.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

namespace {

constexpr double kSampleRate = 16000.0;
constexpr double kLargestExact = 9007199254740992.0;  // 2^53

// The product is clamped to plus or minus 2^53 before truncation so the cast always fits in int64;
// 11.0 s gives 176000, and 0.00005 s gives 0.8, truncated to 0.
std::int64_t samples(double seconds) {
  const double product = seconds * kSampleRate;
  if (std::isnan(product)) return 0;
  return static_cast<std::int64_t>(std::trunc(std::clamp(product, -kLargestExact, kLargestExact)));
}

}  // namespace

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
  const double half = chunkDuration * 0.5;
  // Half the chunk capped at 1 s: 11 s gives 1 s, 1.5 s gives 0.75 s; the other fields keep their
  // defaults.
  return {.chunkSeconds = chunkDuration,
          .hypothesisChunkSeconds = std::isnan(half) ? 1.0 : std::min(half, 1.0),
          .confirmationThreshold = confirmationThreshold};
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const TdtConfig& tdt) const {
  auto copy = *this;
  copy.tdtConfig = tdt;
  return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> newLanguage) const {
  auto copy = *this;
  copy.language = newLanguage;
  return copy;
}

std::int64_t SlidingWindowAsrConfig::chunkSamples() const { return samples(chunkSeconds); }
std::int64_t SlidingWindowAsrConfig::leftContextSamples() const { return samples(leftContextSeconds); }
std::int64_t SlidingWindowAsrConfig::rightContextSamples() const { return samples(rightContextSeconds); }

std::int64_t SlidingWindowAsrConfig::windowSamples() const {
  return leftContextSamples() + chunkSamples() + rightContextSamples();
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
  // Fixed values for every stream; only the decoder settings come from this configuration, falling
  // back to TdtConfig::defaultConfig.
  return ASRConfig({.sampleRate = 16000,
                    .tdtConfig = tdtConfig.value_or(TdtConfig::defaultConfig),
                    .encoderHiddenSize = 1024,
                    .parallelChunkConcurrency = 4,
                    .streamingEnabled = true,
                    .streamingThreshold = 480000,
                    .melChunkContextOverride = std::nullopt,
                    .dualDecodeArbitration = false,
                    .seamGapRepair = true,
                    .seamGapRepairMinGapSeconds = 1.5});
}

void SlidingWindowAsrConfig::validate() const {
  for (const auto& [name, value] : {std::pair{"chunkSeconds", chunkSeconds}, std::pair{"leftContextSeconds", leftContextSeconds},
                                    std::pair{"rightContextSeconds", rightContextSeconds}}) {
    // Checked first because samples() turns NaN into 0 and NaN < 0 is false, so a NaN context
    // would otherwise pass every later check.
    if (!std::isfinite(value)) {
      throw SlidingWindowAsrError::invalidConfiguration(std::string(name) + " must be a finite number of seconds, got " +
                                                        decimalText(value));
    }
  }
  if (leftContextSeconds < 0 || rightContextSeconds < 0) {
    throw SlidingWindowAsrError::invalidConfiguration("leftContextSeconds and rightContextSeconds must not be negative");
  }
  // The count rounds down, so a chunk under 1/16000 s, such as 0.00005 s, is refused.
  if (chunkSamples() < 1) {
    throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds must hold at least one sample at 16 kHz, got " +
                                                      decimalText(chunkSeconds) + "s");
  }
  const std::int64_t window = windowSamples();
  // The default 2 + 11 + 2 s make 32000 + 176000 + 32000 = 240000 samples, the most this check
  // lets through.
  if (window > ASRConstants::maxModelSamples) {
    throw SlidingWindowAsrError::invalidConfiguration(
        "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
        decimalText(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" + std::to_string(window) +
        " samples) exceeds the model's maximum input of " + decimalText(ASRConstants::maxDurationSeconds) + "s (" +
        std::to_string(ASRConstants::maxModelSamples) + " samples at 16 kHz)");
  }
}

}  // namespace quenvox
