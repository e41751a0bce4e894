/*
 * Checks the fixed geometry the unified engines build on, without running any model. It covers the
 * sizes a config derives and the configs it refuses, then the windows the streaming windower plans
 * as audio arrives and at the final flush. It also covers where the offline batch layout starts
 * its windows and how the mel extractor normalises and zero-pads. The mel frame cache must give
 * the extractor's exact features for every planned window while allocating nothing after the
 * first. Last, each model's feature provider must answer its inputs by name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <stdexcept>
#include <vector>

#include "Quenvox/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedMelFrameCache.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace unifiedgeometrytests {

using Plan = UnifiedStreamingWindower::WindowPlan;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Thirteen chunk frames and thirteen look-ahead frames; the case table below expects its latency
// to be 2080 ms.
constexpr UnifiedConfig k2080{.chunkFrames = 13, .rightFrames = 13};

// Each expected value follows from frames of 1280 samples: the window is left + chunk + right
// frames, e.g. 70 + 13 + 13 = 96 frames = 122880 samples. The latency is (chunk + right) × 80 ms,
// e.g. 26 × 80 = 2080. The mel frames are samples / 160 + 1, e.g. 122880 / 160 + 1 = 769.
TEST(UnifiedConfigTest, TheFourStreamingGeometries) {
  struct Case {
    UnifiedConfig config;
    const char* suffix;
    std::int64_t windowSamples, melFrames, latencyMs;
  };
  const Case cases[] = {
      {k2080, "70_13_13", 122880, 769, 2080},
      {{.chunkFrames = 7, .rightFrames = 7}, "70_7_7", 107520, 673, 1120},
      {{.chunkFrames = 2, .rightFrames = 2}, "70_2_2", 94720, 593, 320},
      {{.chunkFrames = 7, .rightFrames = 1}, "70_7_1", 99840, 625, 640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    EXPECT_EQ(c.config.contextSuffix(), c.suffix);
    EXPECT_EQ(c.config.windowSamples(), c.windowSamples);
    EXPECT_EQ(c.config.latencyMs(), c.latencyMs);
    EXPECT_EQ(UnifiedMelExtractor(128, c.config.windowSamples()).totalFrames(), c.melFrames);
    EXPECT_NO_THROW(c.config.validate());
  }
  // The same rule for a 15 s window: 240000 / 160 + 1 = 1501 mel frames.
  EXPECT_EQ(UnifiedMelExtractor(128, 240000).totalFrames(), 1501);
}

TEST(UnifiedConfigTest, GeometriesAnEngineCannotRunAreRefused) {
  const UnifiedConfig cases[] = {
      {.chunkFrames = 0},          // a window that never moves on
      {.leftFrames = -1},          // negative context
      {.frameSamples = 1000},      // frames that are not whole mel hops
      {.rightFrames = 1LL << 40},  // sizes whose products overflow
      {.maxSymbolsPerFrame = 0},
      {.decoderLayers = 0},
  };
  // Each case breaks one rule, so each must be refused on its own; the suffix only labels a
  // failure.
  for (const auto& config : cases) {
    EXPECT_THROW(config.validate(), std::invalid_argument) << config.contextSuffix();
  }
}

// The first window waits for chunk plus look-ahead, 26 frames × 1280 = 33280 samples. One sample
// short yields nothing.
TEST(UnifiedStreamingWindowerTest, PlansTheFirstWindowWithItsLookAheadThenOneChunkAtATime) {
  UnifiedStreamingWindower windower{k2080};
  EXPECT_EQ(windower.nextWindow(33279, false), std::nullopt);
  EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
  // The next window needs 39 frames (49920 samples), so 49919 is still one short.
  EXPECT_EQ(windower.nextWindow(49919, false), std::nullopt);
  // Windows end every 13 frames: 39, 52, ..., 91 frames still start at 0; 104 slides.
  std::vector<Plan> plans;
  while (const auto plan = windower.nextWindow(140000, false)) plans.push_back(*plan);
  // With 140000 samples, ends at 39, 52, 65, 78, 91 and 104 frames fit (109.375 frames are there),
  // but 117 frames (149760) do not.
  ASSERT_EQ(plans.size(), 6u);
  EXPECT_EQ(plans.front(), (Plan{0, 49920, 0, 13}));
  EXPECT_EQ(plans[4], (Plan{0, 116480, 0, 13}));
  // 104 frames minus the 96-frame window puts the start at frame 8, sample 10240.
  EXPECT_EQ(plans[5], (Plan{10240, 133120, 8, 13}));  // always 96 frames once sliding
  // consumedSamples tracks the end of the last window planned.
  EXPECT_EQ(windower.consumedSamples, 133120);
  EXPECT_FALSE(windower.finalFlushEmitted);

  // The flush ends at the last sample; its start is rounded up to a frame.
  EXPECT_EQ(windower.nextWindow(140000, true), (Plan{17920, 140000, 14, 0}));
  EXPECT_TRUE(windower.finalFlushEmitted);
  // Once the flush is out, the windower plans nothing more, whether or not the call says the
  // stream is final or more audio arrives.
  EXPECT_EQ(windower.nextWindow(200000, true), std::nullopt);
  EXPECT_EQ(windower.nextWindow(200000, false), std::nullopt);
}

TEST(UnifiedStreamingWindowerTest, TheFinalWindows) {
  struct Case {
    const char* name;
    std::int64_t consumed;
    std::int64_t total;
    std::vector<Plan> plans;  // planned with isFinal until nothing comes
  };
  const Case cases[] = {
      {"no audio at all", 0, 0, {}},
      {"short audio", 0, 20000, {{0, 20000, 0, 0}}},
      {"after the first window", 33280, 40000, {{0, 40000, 0, 0}}},
      // No new audio: the held-back look-ahead still needs a window.
      {"nothing new", 33280, 33280, {{0, 33280, 0, 0}}},
      // Enough audio for a regular window first, then the flush.
      {"a chunk and a remainder", 33280, 60000, {{0, 49920, 0, 13}, {0, 60000, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a given consumedSamples stands in for a stream that has already planned up to
    // that point.
    UnifiedStreamingWindower windower{.config = k2080, .consumedSamples = c.consumed};
    std::vector<Plan> plans;
    while (const auto plan = windower.nextWindow(c.total, true)) plans.push_back(*plan);
    EXPECT_EQ(plans, c.plans);
    // A flush is marked emitted only when a window was planned; with no audio at all there is
    // neither.
    EXPECT_EQ(windower.finalFlushEmitted, !c.plans.empty());
  }
}

TEST(UnifiedStreamingWindowerTest, TheAsymmetricVariantHoldsBackOneFrame) {
  UnifiedStreamingWindower windower{{.chunkFrames = 7, .rightFrames = 1}};
  // With one look-ahead frame, the first window needs 7 + 1 = 8 frames, and the next ends 7 frames
  // later at 15 frames (19200).
  EXPECT_EQ(windower.nextWindow(8 * 1280, false), (Plan{0, 10240, 0, 1}));
  EXPECT_EQ(windower.nextWindow(15 * 1280, false), (Plan{0, 19200, 0, 1}));
}

TEST(UnifiedBatchLayoutTest, FifteenSecondWindowsOverlappingByTwoSeconds) {
  const UnifiedBatchLayout layout{k2080};
  // 15 s is 187.5 frames, so 240000 samples are cut down to 187 whole frames.
  EXPECT_EQ(layout.windowSamples(), 239360);  // 187 whole frames
  EXPECT_EQ(layout.overlapSamples(), 32000);   // 25 frames
  // The stride is the window less the overlap: 187 − 25 = 162 frames.
  EXPECT_EQ(layout.strideSamples(), 207360);   // 162 frames
  // A new window starts only when audio reaches past the previous window's end. 446720 = 207360 +
  // 239360 fits exactly in two windows, and 500000 needs a third at 2 × 207360.
  const std::pair<std::int64_t, std::vector<std::int64_t>> cases[] = {
      {0, {}},
      {1, {0}},
      {207360, {0}},
      {239359, {0}},  // the first window reaches past the end already
      {239361, {0, 207360}},
      {446720, {0, 207360}},
      {500000, {0, 207360, 414720}},
  };
  for (const auto& [total, starts] : cases) EXPECT_EQ(layout.chunkStarts(total), starts) << total;
}

// A rising tone over noise: every band changes from frame to frame.
std::vector<float> chirp(std::size_t count, std::size_t real) {
  std::vector<float> samples(count, 0.0f);
  // A fixed seed and integer step make the noise the same on every run. Samples from `real` on
  // stay zero, as padding.
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < real; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    noise = noise * 1664525u + 1013904223u;
    // The top 24 bits of the state scaled to [0, 1), centred and kept small beside the 0.3 tone.
    samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (200 + 400 * t) * t) +
                                    0.05 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
  }
  return samples;
}

float at(const MLMultiArray& mel, std::int64_t band, std::int64_t frame) {
  // The mel array is shaped {1, bands, frames} and laid out band by band, so band b of frame t
  // sits at b × frames + t.
  return static_cast<const float*>(mel.dataPointer())[band * mel.shape()[2] + frame];
}

TEST(UnifiedMelExtractorTest, NormalisesEachBandOverTheRealFramesAndZeroesTheRest) {
  UnifiedMelExtractor extractor(128, 94720);
  // 48000 real samples in a 94720-sample window: 48000 / 160 = 300 valid frames of 593.
  const auto window = chirp(94720, 48000);
  const auto features = extractor.features(window, 48000);
  ASSERT_EQ(features.mel->shape(), (std::vector<std::int64_t>{1, 128, 593}));
  EXPECT_EQ(features.mel->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(features.length->shape(), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(features.length->dataType(), MLMultiArrayDataType::int32);
  EXPECT_EQ(features.length->value(0), 300);

  for (const std::int64_t band : {0, 40, 127}) {
    double sum = 0, squares = 0;
    for (std::int64_t t = 0; t < 300; ++t) sum += at(*features.mel, band, t);
    const double mean = sum / 300;
    for (std::int64_t t = 0; t < 300; ++t) squares += std::pow(at(*features.mel, band, t) - mean, 2);
    EXPECT_NEAR(mean, 0, 1e-4) << band;
    // Divided by 299, not 300: the extractor's deviation is the sample deviation over the valid
    // frames.
    EXPECT_NEAR(std::sqrt(squares / 299), 1, 1e-3) << band;  // sample deviation
    // Frames past the valid length must be exactly zero, not normalised noise.
    for (std::int64_t t = 300; t < 593; ++t) ASSERT_EQ(at(*features.mel, band, t), 0.0f) << band << " " << t;
  }

  // Band-major: band b of frame t is where the raw frame-major mel puts the same ordering.
  AudioMelSpectrogram reference({.winLength = 400, .preemph = 0.97f, .windowPeriodic = false});
  // The reference gives frames one after another (t × 128 + band). Matching each band's loudest
  // frame shows the extractor transposed it rather than reading it in the wrong order.
  const auto raw = reference.computeFlatTransposed(window, 0, AudioMelSpectrogram::PaddingMode::center, 593);
  for (const std::int64_t band : {3, 90}) {
    std::int64_t loudest = 0, loudestRaw = 0;
    for (std::int64_t t = 1; t < 300; ++t) {
      if (at(*features.mel, band, t) > at(*features.mel, band, loudest)) loudest = t;
      if (raw.mel[t * 128 + band] > raw.mel[loudestRaw * 128 + band]) loudestRaw = t;
    }
    EXPECT_EQ(loudest, loudestRaw) << band;
  }
}

TEST(UnifiedMelExtractorTest, ValidFrameCounts) {
  struct Case {
    std::int64_t windowSamples, realSamples, validFrames;
  };
  // Valid frames are realSamples / 160 rounded down: 159 gives 0, 200 gives 1, 239360 gives 1496.
  const Case cases[] = {
      {94720, 159, 0},        // no whole hop: everything is zero
      {94720, 0, 0},
      {94720, 200, 1},        // a single frame normalises to zero
      {240000, 239360, 1496}, // a full offline window: the last 5 frames are zero
      {240000, 240000, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.realSamples);
    UnifiedMelExtractor extractor(128, c.windowSamples);
    const auto features = extractor.features(chirp(static_cast<std::size_t>(c.windowSamples),
                                                   static_cast<std::size_t>(c.realSamples)),
                                             c.realSamples);
    EXPECT_EQ(features.length->value(0), c.validFrames);
    const std::int64_t frames = extractor.totalFrames();
    std::int64_t nonZero = 0;
    for (std::int64_t band = 0; band < 128; ++band) {
      for (std::int64_t t = c.validFrames; t < frames; ++t) ASSERT_EQ(at(*features.mel, band, t), 0.0f);
      for (std::int64_t t = 0; t < c.validFrames; ++t) nonZero += at(*features.mel, band, t) != 0.0f;
    }
    // A single valid frame equals its own mean, so it normalises to zero; any nonzero value needs
    // at least two frames.
    EXPECT_EQ(nonZero > 0, c.validFrames > 1);
  }
}

TEST(UnifiedMelExtractorTest, RefusesAWindowOfAnotherSize) {
  UnifiedMelExtractor extractor(128, 94720);
  const std::vector<float> shortWindow(94719);
  const std::vector<float> window(94720);
  // A window one sample short, a valid length past the window and a negative valid length must
  // each fail as a processing error.
  for (const auto& [samples, valid] : {std::pair{&shortWindow, std::int64_t{100}}, std::pair{&window, std::int64_t{94721}},
                                       std::pair{&window, std::int64_t{-1}}}) {
    const auto error = testsupport::expectError<ASRError>([&] { extractor.features(*samples, valid); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ASRError::Kind::processingFailed);
  }
}

std::vector<float> values(const MLMultiArray& array) {
  const auto* data = static_cast<const float*>(array.dataPointer());
  return {data, data + array.count()};
}

// Every window the streaming engine would plan over `stream`, fed `step` samples at a time and
// flushed at the end.
std::vector<Plan> windowsOf(const UnifiedConfig& config, std::int64_t streamSamples, std::int64_t step) {
  UnifiedStreamingWindower windower{config};
  std::vector<Plan> plans;
  // `total` grows by `step` until the stream's end, draining every window ready after each step,
  // as a streaming caller would.
  for (std::int64_t total = 0; total < streamSamples;) {
    total = std::min(total + step, streamSamples);
    while (const auto plan = windower.nextWindow(total, false)) plans.push_back(*plan);
  }
  while (const auto plan = windower.nextWindow(streamSamples, true)) plans.push_back(*plan);
  return plans;
}

TEST(UnifiedMelFrameCacheTest, EveryWindowOfALongStreamGetsTheExtractorsFeatures) {
  struct Case {
    UnifiedConfig config;
    std::int64_t streamSamples, step;
  };
  const Case cases[] = {
      {{.chunkFrames = 2, .rightFrames = 2}, 60 * 16000 + 777, 2560},  // 320 ms, a 160 ms chunk at a time
      {{.chunkFrames = 2, .rightFrames = 2}, 20 * 16000 + 5, 1000},    // buffers off the chunk grid
      {k2080, 45 * 16000 + 90, 16640},
      {{.chunkFrames = 7, .rightFrames = 1}, 30 * 16000 + 159, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.contextSuffix() + " in steps of " + std::to_string(c.step));
    const auto stream = chirp(static_cast<std::size_t>(c.streamSamples), static_cast<std::size_t>(c.streamSamples));
    UnifiedMelExtractor extractor(128, c.config.windowSamples());
    UnifiedMelFrameCache cache(128, c.config.windowSamples());
    const auto plans = windowsOf(c.config, c.streamSamples, c.step);
    // Over 40 windows makes sure each stream slides well past its first window.
    ASSERT_GT(plans.size(), 40u);
    // A second stream after reset() starts from nothing kept.
    for (int run = 0; run < 2; ++run) {
      // The second run replays only the first 20 windows after reset(), so nothing kept from the
      // first run may leak into it.
      for (const auto& plan : run == 0 ? plans : std::vector<Plan>(plans.begin(), plans.begin() + 20)) {
        const auto real = std::span<const float>(stream).subspan(static_cast<std::size_t>(plan.startSample),
                                                                 static_cast<std::size_t>(plan.endSample - plan.startSample));
        std::vector<float> window(static_cast<std::size_t>(c.config.windowSamples()), 0.0f);
        std::copy(real.begin(), real.end(), window.begin());
        // The reference gets a zero-padded full window, while the cache below gets only the real
        // samples and their absolute start.
        const auto expected = extractor.features(window, plan.endSample - plan.startSample);
        // Values are compared exactly, not within a tolerance.
        const auto& features = cache.features(real, plan.startSample);
        ASSERT_EQ(features.length->value(0), expected.length->value(0)) << plan.startSample << " " << plan.endSample;
        ASSERT_EQ(values(*features.mel), values(*expected.mel)) << plan.startSample << " " << plan.endSample;
      }
      // Resetting at the end of each run gives the next run an empty cache.
      cache.reset();
    }
  }
}

TEST(UnifiedMelFrameCacheTest, ASlidingWindowAllocatesNothingAfterTheFirst) {
  constexpr UnifiedConfig config{.chunkFrames = 2, .rightFrames = 2};
  const auto stream = chirp(20 * 16000, 20 * 16000);
  UnifiedMelFrameCache cache(128, config.windowSamples());
  // Steps of one chunk make each window slide by exactly one chunk.
  const auto plans = windowsOf(config, 20 * 16000, config.chunkSamples());
  std::int64_t allocations = 0;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const auto& plan = plans[i];
    const auto before = testsupport::allocationCount();
    cache.features(std::span<const float>(stream).subspan(static_cast<std::size_t>(plan.startSample),
                                                          static_cast<std::size_t>(plan.endSample - plan.startSample)),
                   plan.startSample);
    // The first call is left out of the count, since it sizes the buffers.
    if (i > 0) allocations += testsupport::allocationCount() - before;  // the first sizes the buffers
  }
  EXPECT_EQ(allocations, 0);
}

TEST(UnifiedMelFrameCacheTest, RefusesAWindowLongerThanItsOwnOrOffTheHopGrid) {
  UnifiedMelFrameCache cache(128, 94720);
  const std::vector<float> tooLong(94721), window(94720);
  // A window longer than the cache's own, a start off the 160-sample hop and a negative start must
  // each fail.
  for (const auto& [samples, start] : {std::pair{&tooLong, std::int64_t{0}}, std::pair{&window, std::int64_t{100}},
                                       std::pair{&window, std::int64_t{-160}}}) {
    const auto error = testsupport::expectError<ASRError>([&] { cache.features(*samples, start); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ASRError::Kind::processingFailed);
  }
}

TEST(UnifiedFeatureProvidersTest, EachProviderAnswersItsInputsByName) {
  const auto array = [] { return MLMultiArray::make({1}, MLMultiArrayDataType::float32); };
  const auto a = array(), b = array(), c = array(), d = array();
  const auto valueOf = [](const platform::MLFeatureProvider& provider, const std::string& name) {
    return provider.featureValue(name)->multiArrayValue();
  };

  const UnifiedEncoderFeatureProvider encoder(a, b);
  EXPECT_EQ(encoder.featureNames(), (std::set<std::string>{"mel", "mel_length"}));
  EXPECT_EQ(valueOf(encoder, "mel"), a);
  EXPECT_EQ(valueOf(encoder, "mel_length"), b);

  // The constructor takes the state first (h_in, c_in) and the targets after, in a different order
  // from the names.
  const UnifiedDecoderFeatureProvider decoder(a, b, c, d);
  EXPECT_EQ(decoder.featureNames(), (std::set<std::string>{"targets", "target_length", "h_in", "c_in"}));
  EXPECT_EQ(valueOf(decoder, "h_in"), a);
  EXPECT_EQ(valueOf(decoder, "c_in"), b);
  EXPECT_EQ(valueOf(decoder, "targets"), c);
  EXPECT_EQ(valueOf(decoder, "target_length"), d);

  const UnifiedJointDecisionFeatureProvider joint(a, b);
  EXPECT_EQ(joint.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
  EXPECT_EQ(valueOf(joint, "encoder_step"), a);
  EXPECT_EQ(valueOf(joint, "decoder_step"), b);
}

}  // namespace unifiedgeometrytests
}  // namespace quenvox
