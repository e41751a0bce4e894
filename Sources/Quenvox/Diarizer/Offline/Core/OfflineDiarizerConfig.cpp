/*
 * Builds and checks the offline diarizer configuration. The flat initializer copies a parameter
 * list into the groups, samplesPerWindow and samplesPerStep turn seconds and ratios into sample
 * counts, the speaker-count helpers return edited copies, and validate refuses bad settings.
 * truncatedCount is shared by the sample-count accessors and validate, so a configuration that
 * passes validate has a window of at least one sample, while an unvalidated one falls back to
 * zero.
 */
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"

#include <cmath>
#include <limits>

#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

namespace {

// A product that truncates into an Int, or nothing when it is not finite or out of range.
std::optional<std::int64_t> truncatedCount(double product) {
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double limit = 9223372036854775808.0;
  // Both bounds are checked before the cast below, because converting a non-finite or out-of-range
  // double to int64 is undefined behaviour; a 10 s window at a sample rate near 2^60 gives a
  // product above 2^63 and yields nothing.
  if (!std::isfinite(product) || product >= limit || product <= -limit) return std::nullopt;
  // The cast truncates toward zero: 0.16 becomes 0 and 22050.9 becomes 22050.
  return static_cast<std::int64_t>(product);
}

// Most checks in validate throw this invalidConfiguration error; the batch-size checks use
// invalidBatchSize instead.
OfflineDiarizationError invalid(std::string message) {
  return OfflineDiarizationError::invalidConfiguration(std::move(message));
}

}  // namespace

// Starts from a default configuration, so the fields FlatParameters does not carry (speaker
// bounds, constrainedAssignment, zeroVoteReembed, exposeChunkEmbeddings) keep their defaults.
OfflineDiarizerConfig OfflineDiarizerConfig::flat(const FlatParameters& p) {
  OfflineDiarizerConfig config;
  config.segmentation = {.windowDurationSeconds = p.windowDuration,
                         .sampleRate = p.sampleRate,
                         .minDurationOn = p.segmentationMinDurationOn,
                         .minDurationOff = p.segmentationMinDurationOff,
                         .stepRatio = p.segmentationStepRatio,
                         .speechOnsetThreshold = p.speechOnsetThreshold,
                         .speechOffsetThreshold = p.speechOffsetThreshold};
  config.embedding = {.batchSize = p.embeddingBatchSize,
                      .excludeOverlap = p.embeddingExcludeOverlap,
                      .minSegmentDurationSeconds = p.minSegmentDuration,
                      .skipStrategy = p.embeddingSkipStrategy};
  config.clustering.threshold = p.clusteringThreshold;
  config.clustering.warmStartFa = p.Fa;
  config.clustering.warmStartFb = p.Fb;
  config.vbx = {.maxIterations = p.maxVBxIterations, .convergenceTolerance = p.convergenceTolerance};
  config.postProcessing = {.minGapDurationSeconds = p.minGapDuration, .exclusiveSegments = p.exclusiveSegments};
  config.export_ = {.embeddingsPath = p.embeddingExportPath};
  return config;
}

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
  // An unrepresentable product gives 0 rather than throwing.
  return truncatedCount(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate)).value_or(0);
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
  const auto step = truncatedCount(segmentation.stepRatio * static_cast<double>(samplesPerWindow())).value_or(0);
  // With the floor of 1, callers that divide by the step, such as the chunk estimate in
  // OfflineDiarizerManager::prepare, never divide by zero, even when the window is 0 samples or
  // the ratio is tiny; by default 0.2 x 160000 gives 32000.
  return std::max<std::int64_t>(step, 1);
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.minSpeakers = min;
  copy.clustering.maxSpeakers = max;
  // Clearing numSpeakers makes a range set here replace any exact count; withSpeakersExactly does
  // the reverse, so neither helper leaves both kinds set.
  copy.clustering.numSpeakers.reset();
  return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakersExactly(std::int64_t count) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.numSpeakers = count;
  copy.clustering.minSpeakers.reset();
  copy.clustering.maxSpeakers.reset();
  return copy;
}

// The checks run in a fixed order and the first failing one throws, so a configuration with
// several faults reports only the earliest.
void OfflineDiarizerConfig::validate() const {
  // Every comparison is written so that NaN fails it.
  const double threshold = clustering.threshold;
  if (!(threshold > 0 && threshold <= 2)) {
    throw invalid("clustering.threshold must be within (0, 2], got " + decimalText(threshold));
  }
  if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0)) {
    throw invalid("clustering warm-start Fa/Fb must be positive (Fa=" + decimalText(clustering.warmStartFa) +
                  ", Fb=" + decimalText(clustering.warmStartFb) + ")");
  }
  if (!(segmentation.windowDurationSeconds > 0)) {
    throw invalid("segmentation.windowDurationSeconds must be positive, got " +
                  decimalText(segmentation.windowDurationSeconds));
  }
  if (segmentation.sampleRate < 1) throw invalid("sampleRate must be positive");
  if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1)) {
    throw invalid("segmentation.stepRatio must be within (0, 1], got " + decimalText(segmentation.stepRatio));
  }
  // Batch size must lie in 1 through 32 and is reported with its own error kind.
  if (embedding.batchSize < 1) throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
  if (embedding.batchSize > 32) {
    throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
  }
  if (vbx.maxIterations < 1) throw invalid("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
  if (!(vbx.convergenceTolerance > 0)) throw invalid("convergenceTolerance must be positive");
  if (!(embedding.minSegmentDurationSeconds >= 0)) throw invalid("embedding.minSegmentDuration must be >= 0");
  if (!(postProcessing.minGapDurationSeconds >= 0)) throw invalid("minGapDuration must be >= 0");
  if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
    throw invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                  decimalText(zeroVoteReembed.minDurationSeconds));
  }
  if (!(segmentation.minDurationOn >= 0)) throw invalid("segmentation.minDurationOn must be >= 0");
  if (!(segmentation.minDurationOff >= 0)) throw invalid("segmentation.minDurationOff must be >= 0");
  const float onset = segmentation.speechOnsetThreshold;
  if (!(onset >= 0 && onset <= 1)) {
    throw invalid("speechOnsetThreshold must be within [0, 1], got " + decimalText(onset));
  }
  const float offset = segmentation.speechOffsetThreshold;
  // The offset range depends on the onset checked just above: onset 0.5 with offset 0.6 is
  // refused, while an offset equal to the onset is allowed.
  if (!(offset >= 0 && offset <= onset)) {
    throw invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " + decimalText(offset));
  }
  // The sample counts every stage sizes its buffers from must be representable.
  const auto window = truncatedCount(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
  if (!window || *window < 1) {
    throw invalid("segmentation window of " + decimalText(segmentation.windowDurationSeconds) + " s at " +
                  std::to_string(segmentation.sampleRate) + " Hz does not give a usable sample count");
  }
}

}  // namespace quenvox
