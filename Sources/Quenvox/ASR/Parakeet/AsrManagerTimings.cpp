// Token timings and confidence of a decoded token sequence, and the matching of repeated
// tokens between streaming windows.

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string_view>

#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

namespace {

constexpr const char* emissionDelayVariable = "TDT_EMISSION_DELAY_FRAMES";
constexpr std::int64_t defaultEmissionDelay = 1;

// Frames by which token starts are moved earlier: a decimal integer from the environment,
// else 1.
std::int64_t emissionDelayFrames() {
  // std::getenv returns null when the variable is unset, which gives the default of 1. A value
  // that parseDecimalInteger rejects falls back to 1 through value_or as well.
  const char* value = std::getenv(emissionDelayVariable);
  if (!value) return defaultEmissionDelay;
  return parseDecimalInteger(value).value_or(defaultEmissionDelay);
}

// max(frame - delay, 0), saturating instead of overflowing for extreme delays.
std::int64_t delayedFrame(std::int64_t frame, std::int64_t delay) {
  std::int64_t shifted = 0;
  // __builtin_sub_overflow reports overflow instead of wrapping. A positive delay can only
  // overflow downward, so the result is 0. A negative delay can only overflow upward, so the
  // result is the int64 maximum.
  if (__builtin_sub_overflow(frame, delay, &shifted))
    shifted = delay > 0 ? 0 : std::numeric_limits<std::int64_t>::max();
  return std::max<std::int64_t>(shifted, 0);
}

double seconds(std::int64_t frames) { return static_cast<double>(frames) * ASRConstants::secondsPerEncoderFrame; }

}  // namespace

// An empty result gets the floor confidence. A confidence list that is missing or whose length
// differs from tokenCount gets a neutral 0.5 and a warning, since no per-token mean can be formed.
// Otherwise the mean is clamped into [minConfidence, maxConfidence].
float AsrManager::calculateConfidence(std::int64_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) const {
  if (isEmpty) return ASRConstants::minConfidence;
  // This check also keeps the division below from running with a tokenCount of 0.
  if (tokenConfidences.empty() || static_cast<std::int64_t>(tokenConfidences.size()) != tokenCount) {
    logger_.warning("Expected token confidences but got none - this should not happen");
    return 0.5f;
  }
  float sum = 0;
  for (const float confidence : tokenConfidences) sum += confidence;
  float mean = sum / static_cast<float>(tokenCount);
  if (mean > ASRConstants::maxConfidence) mean = ASRConstants::maxConfidence;
  // Written so that a mean that is not a number also ends at the floor.
  return mean >= ASRConstants::minConfidence ? mean : ASRConstants::minConfidence;
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                        const std::vector<std::int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<std::int64_t>& tokenDurations) const {
  // Any length mismatch among ids, timestamps and confidences yields no timings at all, and so
  // does an empty id list.
  if (tokenIds.empty() || timestamps.size() != tokenIds.size() || confidences.size() != tokenIds.size()) return {};
  const bool hasDurations = !tokenDurations.empty();
  // When durations are given but are fewer than the ids, the tokens past the last duration are
  // left out of the result.
  const std::size_t count = hasDurations ? std::min(tokenIds.size(), tokenDurations.size()) : tokenIds.size();

  // Record indices in time order; equal timestamps keep their order.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The stable sort makes the timings come out in time order. Index k then walks the sorted order,
  // while i indexes the parallel input vectors.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return timestamps[a] < timestamps[b]; });

  const std::int64_t delay = emissionDelayFrames();
  const auto pieces = vocabulary();
  std::vector<TokenTiming> timings;
  timings.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = order[k];
    const double startTime = seconds(delayedFrame(timestamps[i], delay));
    const std::int64_t duration = hasDurations ? tokenDurations[i] : 0;
    double endTime;
    // Every branch ends at least one frame after the start. A positive duration sets the length,
    // with a floor of one frame. Without a duration, the token ends at the next token's delayed
    // start. Example: frames 10 and 12 with delay 1 give a first start of 9 frames and an end of
    // 11 frames. The last token gets exactly one frame.
    if (hasDurations && duration > 0) {
      endTime = startTime + std::max(seconds(duration), ASRConstants::secondsPerEncoderFrame);
    } else if (k + 1 < count) {
      endTime = std::max(seconds(delayedFrame(timestamps[order[k + 1]], delay)),
                         startTime + ASRConstants::secondsPerEncoderFrame);
    } else {
      endTime = startTime + ASRConstants::secondsPerEncoderFrame;
    }
    // Keeps every end at least a millisecond after its start.
    endTime = std::max(endTime, startTime + 0.001);

    const std::int64_t id = tokenIds[i];
    // An id outside the int range cannot be looked up and is treated like an unknown id, which
    // becomes "token_<id>". Known pieces have their word-boundary markers replaced by spaces.
    const auto found = id >= INT32_MIN && id <= INT32_MAX ? pieces->find(static_cast<int>(id)) : pieces->end();
    std::string token = found != pieces->end() ? ASRConstants::replacingWordBoundaries(found->second, " ")
                                               : "token_" + std::to_string(id);
    timings.push_back({std::move(token), id, startTime, endTime, confidences[i]});
  }
  return timings;
}

// Timestamps are paired with ids only when both have the same length. Otherwise every token gets
// -1, which tokensMatch reads as "no timestamp".
std::vector<AsrManager::TimedToken> AsrManager::timed(const std::vector<std::int64_t>& ids,
                                                      const std::optional<std::vector<std::int64_t>>& timestamps) {
  const bool paired = timestamps && timestamps->size() == ids.size();
  std::vector<TimedToken> tokens;
  tokens.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) tokens.push_back({ids[i], paired ? (*timestamps)[i] : -1});
  return tokens;
}

bool AsrManager::tokensMatch(const TimedToken& a, const TimedToken& b, std::int64_t frameTolerance) {
  if (a.tokenId != b.tokenId) return false;
  // When either side lacks a timestamp, tokens match on id alone, whatever the tolerance.
  if (a.timestamp < 0 || b.timestamp < 0) return true;
  // Frames are non-negative here, so the difference cannot overflow.
  return std::abs(a.timestamp - b.timestamp) <= frameTolerance;
}

}  // namespace quenvox
