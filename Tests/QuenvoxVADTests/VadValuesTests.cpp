// The voice-activity values: configuration limits and thresholds, segment sample positions,
// initial states and error texts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Quenvox/VAD/VadConfig.hpp"
#include "Quenvox/VAD/VadError.hpp"
#include "Quenvox/VAD/VadSegment.hpp"
#include "Quenvox/VAD/VadSegmentationConfig.hpp"
#include "Quenvox/VAD/VadStreamState.hpp"

namespace quenvox {
namespace {

// Used below both as a refused duration and as a refused segment time.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(VadValues, DefaultsAreTheDocumentedOnes) {
  // constexpr: the defaults must be usable at compile time.
  constexpr VadConfig config = VadConfig::defaultConfig;
  EXPECT_FLOAT_EQ(config.defaultThreshold, 0.85f);
  EXPECT_FALSE(config.debugMode);
  EXPECT_EQ(config.computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);

  constexpr VadSegmentationConfig segmentation = VadSegmentationConfig::defaultConfig;
  EXPECT_EQ(segmentation.minSpeechDuration, 0.15);
  EXPECT_EQ(segmentation.minSilenceDuration, 0.75);
  EXPECT_EQ(segmentation.maxSpeechDuration, 14.0);
  EXPECT_EQ(segmentation.speechPadding, 0.1);
  EXPECT_FLOAT_EQ(segmentation.silenceThresholdForSplit, 0.3f);
  EXPECT_FALSE(segmentation.negativeThreshold);
  EXPECT_FLOAT_EQ(segmentation.negativeThresholdOffset, 0.15f);
  EXPECT_EQ(segmentation.minSilenceAtMaxSpeech, 0.098);
  EXPECT_TRUE(segmentation.useMaxPossibleSilenceAtMaxSpeech);
  // The defaults must pass their own validation.
  EXPECT_NO_THROW(segmentation.validate());
}

TEST(VadValues, ConfigurationOutsideItsLimitsIsRefused) {
  struct Case {
    const char* name;
    VadSegmentationConfig config;
  };
  // Each row breaks one limit: a maximum speech of 0, a NaN duration, a negative duration or
  // offset, or a threshold past 0 or 1.
  const Case refused[] = {
      {"maxSpeechDuration 0", {.maxSpeechDuration = 0}},
      {"negativeThreshold 1.5", {.negativeThreshold = 1.5f}},
      {"negativeThreshold -0.1", {.negativeThreshold = -0.1f}},
      {"minSpeechDuration -1", {.minSpeechDuration = -1}},
      {"minSilenceDuration NaN", {.minSilenceDuration = nan}},
      {"speechPadding NaN", {.speechPadding = nan}},
      {"silenceThresholdForSplit 1.1", {.silenceThresholdForSplit = 1.1f}},
      {"negativeThresholdOffset -0.01", {.negativeThresholdOffset = -0.01f}},
      {"minSilenceAtMaxSpeech -1", {.minSilenceAtMaxSpeech = -1}},
      {"maxSpeechDuration NaN", {.maxSpeechDuration = nan}},
  };
  for (const auto& [name, config] : refused) EXPECT_THROW(config.validate(), std::invalid_argument) << name;

  // The bounds themselves are allowed: infinite maximum speech, zero durations and padding, and
  // thresholds of exactly 0 and 1.
  const VadSegmentationConfig accepted[] = {
      {.maxSpeechDuration = infinity},
      {.minSpeechDuration = 0, .minSilenceDuration = 0, .speechPadding = 0},
      {.silenceThresholdForSplit = 1, .negativeThreshold = 0.0f},
      {.negativeThreshold = 1.0f},
  };
  for (const auto& config : accepted) EXPECT_NO_THROW(config.validate());
}

TEST(VadValues, EndThresholdIsDerivedFromTheStartUnlessSet) {
  const VadSegmentationConfig derived;
  // Without an explicit end threshold, the end is the start minus the default offset 0.15, floored
  // at 0.01. So 0.1 would give -0.05 and becomes 0.01.
  EXPECT_FLOAT_EQ(derived.effectiveNegativeThreshold(0.1f), 0.01f);  // never below 0.01
  EXPECT_FLOAT_EQ(derived.effectiveNegativeThreshold(0.85f), 0.7f);
  EXPECT_FLOAT_EQ(derived.startThreshold(0.6f), 0.6f);

  const VadSegmentationConfig explicitEnd{.negativeThreshold = 0.2f};
  EXPECT_FLOAT_EQ(explicitEnd.effectiveNegativeThreshold(0.9f), 0.2f);
  // With an explicit end threshold, the start becomes the end plus the offset, 0.2 + 0.15 = 0.35.
  // For 0.95 the sum passes 1 and is capped there.
  EXPECT_FLOAT_EQ(explicitEnd.startThreshold(0.6f), 0.35f);
  EXPECT_FLOAT_EQ(VadSegmentationConfig{.negativeThreshold = 0.95f}.startThreshold(0.6f), 1.0f);
}

TEST(VadValues, DurationsBecomeSampleCountsThatCannotOverflow) {
  // A duration times 16000 samples a second: 0.15 s is 2400 samples and 0.098 s is 1568.
  EXPECT_EQ(vadSampleCount(0.15), 2400);
  EXPECT_EQ(vadSampleCount(0.098), 1568);
  EXPECT_EQ(vadSampleCount(0), 0);
  // Endless durations saturate far above any recording and far below the 64-bit limit.
  EXPECT_GT(vadSampleCount(infinity), std::int64_t{1} << 50);
  EXPECT_LT(vadSampleCount(infinity), std::numeric_limits<std::int64_t>::max() / 4);
  EXPECT_EQ(vadSampleCount(1e300), vadSampleCount(infinity));
  // NaN counts as no samples.
  EXPECT_EQ(vadSampleCount(nan), 0);
}

TEST(VadValues, SegmentSamplePositionsTruncate) {
  // Positions are seconds times the sample rate: 1.0 s is 16000 and 1.5 s is 24000.
  const VadSegment segment{1.0, 1.5};
  EXPECT_EQ(segment.startSample(16000), 16000);
  EXPECT_EQ(segment.endSample(16000), 24000);
  EXPECT_EQ(segment.sampleCount(16000), 8000);
  EXPECT_DOUBLE_EQ(segment.duration(), 0.5);
  // Each end truncated on its own.
  EXPECT_EQ((VadSegment{0.00009, 0.00019}).sampleCount(16000), 2);
}

TEST(VadValues, SegmentTimesThatAreNoSamplePositionAreRefused) {
  // Converting these to an integer was undefined; now each is an argument error.
  const VadSegment refused[] = {{nan, 1}, {0, infinity}, {-infinity, 0}, {0, 1e300}};
  for (const auto& segment : refused) {
    EXPECT_THROW(segment.sampleCount(16000), std::invalid_argument) << segment.startTime << " " << segment.endTime;
  }
  // A NaN sample rate is refused the same way.
  EXPECT_THROW((VadSegment{0, 1}).endSample(nan), std::invalid_argument);
}

TEST(VadValues, InitialStatesAreEmpty) {
  // 128 hidden and 128 cell values plus 64 context samples, matching the double's input shapes.
  const auto state = VadState::initial();
  EXPECT_EQ(state.hiddenState, std::vector<float>(128, 0.0f));
  EXPECT_EQ(state.cellState, std::vector<float>(128, 0.0f));
  EXPECT_EQ(state.context, std::vector<float>(64, 0.0f));
  EXPECT_EQ(VadState::contextLength, 64);

  const auto stream = VadStreamState::initial();
  EXPECT_FALSE(stream.triggered);
  EXPECT_FALSE(stream.tempEndSample);
  EXPECT_EQ(stream.processedSamples, 0);
  // A new stream starts untriggered, with no pending end, nothing processed and a fresh model
  // state.
  EXPECT_EQ(stream.modelState, state);
}

TEST(VadValues, ErrorTexts) {
  // The description puts the given detail after a fixed prefix.
  EXPECT_EQ(VadError::modelProcessingFailed("No VAD output").localizedDescription(),
            "Model processing failed: No VAD output");
  EXPECT_EQ(VadError::notInitialized().localizedDescription(), "VAD system not initialized");
  EXPECT_EQ(VadError::modelLoadingFailed().localizedDescription(), "Failed to load VAD model");
}

}  // namespace
}  // namespace quenvox
