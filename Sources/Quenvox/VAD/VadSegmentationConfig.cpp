/*
 * Checks segmentation settings, derives the start and end thresholds, and converts durations into
 * 16 kHz sample counts that saturate instead of overflowing.
 */
#include "Quenvox/VAD/VadSegmentationConfig.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Quenvox/VAD/VadConstants.hpp"

namespace quenvox {

namespace {

// Far beyond any recording (about 2.3 million years at 16 kHz), far below 2^63.
constexpr std::int64_t kSampleCountBound = std::int64_t{1} << 60;

// The message names the field and its limit, e.g. "VadSegmentationConfig.maxSpeechDuration must be
// > 0".
void require(bool holds, const char* field, const char* limit) {
  if (!holds) throw std::invalid_argument(std::string("VadSegmentationConfig.") + field + " must be " + limit);
}

}  // namespace

void VadSegmentationConfig::validate() const {
  // Written as "holds" tests so that not-a-number fails each of them.
  require(minSpeechDuration >= 0, "minSpeechDuration", ">= 0");
  require(minSilenceDuration >= 0, "minSilenceDuration", ">= 0");
  require(maxSpeechDuration > 0, "maxSpeechDuration", "> 0");
  require(speechPadding >= 0, "speechPadding", ">= 0");
  require(silenceThresholdForSplit >= 0 && silenceThresholdForSplit <= 1, "silenceThresholdForSplit", "within 0...1");
  require(negativeThresholdOffset >= 0, "negativeThresholdOffset", ">= 0");
  require(minSilenceAtMaxSpeech >= 0, "minSilenceAtMaxSpeech", ">= 0");
  require(!negativeThreshold || (*negativeThreshold >= 0 && *negativeThreshold <= 1), "negativeThreshold",
          "absent or within 0...1");
}

float VadSegmentationConfig::effectiveNegativeThreshold(float base) const {
  if (negativeThreshold) return *negativeThreshold;
  // A base of 0.5 with the default offset 0.15 gives 0.35; a base of 0.1 would give -0.05 and is
  // floored to 0.01.
  return std::max(base - negativeThresholdOffset, 0.01f);
}

float VadSegmentationConfig::startThreshold(float defaultThreshold) const {
  if (!negativeThreshold) return defaultThreshold;
  // A negative threshold of 0.9 with offset 0.15 gives 1.05, which is capped at 1.
  return std::min(*negativeThreshold + negativeThresholdOffset, 1.0f);
}

std::int64_t vadSampleCount(double seconds) {
  const double samples = seconds * VadConstants::sampleRate;
  // Positive infinity and huge durations saturate at the bound; not-a-number fails both tests here
  // and gives 0.
  if (!(samples < static_cast<double>(kSampleCountBound))) return samples > 0 ? kSampleCountBound : 0;
  // Zero, negative and negative-infinite durations count no samples; 0.75 s gives 12000.
  if (!(samples > 0)) return 0;
  return static_cast<std::int64_t>(samples);
}

}  // namespace quenvox
