#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"

namespace quenvox {
namespace chunkplanningtests {

using Decision = ChunkProcessor::ChunkStartDecision;
using Starts = std::vector<Decision>;
using V = AsrModelVersion;

constexpr std::int64_t frame = 1280;

ChunkProcessor processor(std::vector<float> samples) {
  const auto count = static_cast<std::int64_t>(samples.size());
  return {.sampleSource = std::make_shared<const ArrayAudioSampleSource>(std::move(samples)), .totalSamples = count};
}

// One steady level per 1280-sample frame.
std::vector<float> frames(const std::vector<float>& levels) {
  std::vector<float> samples;
  for (const float level : levels) samples.insert(samples.end(), frame, level);
  return samples;
}

TEST(ChunkPlanningTest, LayoutAndStride) {
  struct Case {
    const char* name;
    bool melContext;
    std::optional<V> version;
    std::int64_t warmupFrames;
    double overlapSeconds;
    ChunkProcessor::ChunkLayout expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"mel context", true, V::v2, 0, 2.0, {238080, 206080, 1280, 0}},
      {"no mel context", false, V::v3, 0, 2.0, {239360, 207360, 0, 0}},
      {"warm-up prefix of a v3-family model", false, V::ultra, 7, 2.0, {239360, 207360, 0, 8960}},
      {"no warm-up with mel context", true, V::v3, 7, 2.0, {238080, 206080, 1280, 0}},
      {"no warm-up for v2", false, V::v2, 7, 2.0, {239360, 207360, 0, 0}},
      {"no warm-up without a model", false, std::nullopt, 7, 2.0, {239360, 207360, 0, 0}},
      {"the overlap is at most half a chunk, in whole frames", false, V::v3, 0, 60.0, {239360, 120320, 0, 0}},
      {"an overlap that is not a number is none", false, V::v3, 0, nan, {239360, 239360, 0, 0}},
      {"a negative overlap is none", false, V::v3, 0, -3.0, {239360, 239360, 0, 0}},
      {"an overlap in whole frames", false, V::v3, 0, 0.1, {239360, 238080, 0, 0}},
      {"a negative warm-up is none", false, V::v3, -3, 2.0, {239360, 207360, 0, 0}},
  };
  for (const auto& c : cases) {
    auto chunker = processor({});
    chunker.noMelWarmupPrefixFrames = c.warmupFrames;
    chunker.overlapSeconds = c.overlapSeconds;
    EXPECT_EQ(chunker.chunkLayout(c.melContext, c.version), c.expected) << c.name;
  }
  // Mel context within the window: none for a negative one, a one-frame chunk for the most.
  auto chunker = processor({});
  chunker.melContextSamples = -100;
  EXPECT_EQ(chunker.chunkLayout(true, V::v2), (ChunkProcessor::ChunkLayout{239360, 207360, 0, 0}));
  chunker.melContextSamples = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(chunker.chunkLayout(true, V::v2), (ChunkProcessor::ChunkLayout{1280, 1280, 240000, 0}));
}

TEST(ChunkPlanningTest, TheSpeechEndIsWhereTrailingQuietBegins) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::int64_t total;
    std::int64_t expected;
  };
  std::vector<float> loudThenQuiet(10000, 0.0f);
  std::fill_n(loudThenQuiet.begin(), 5000, 0.1f);
  const Case cases[] = {
      {"no audio", {}, 0, 0},
      {"a negative length", {}, -5, -5},
      {"quiet throughout: nothing is trimmed", std::vector<float>(10000, 0.0001f), 10000, 10000},
      // Blocks counted back from the end: [4880, 6160) still holds loud samples.
      {"loud then quiet", loudThenQuiet, 10000, 6160},
      {"loud to the end", std::vector<float>(10000, 0.1f), 10000, 10000},
      {"shorter than a block", std::vector<float>(1000, 0.1f), 1000, 1000},
  };
  for (const auto& c : cases) {
    auto chunker = processor(c.samples);
    chunker.totalSamples = c.total;
    EXPECT_EQ(chunker.speechEndSamples(), c.expected) << c.name;
  }
}

TEST(ChunkPlanningTest, RegularStartsFollowTheStride) {
  EXPECT_EQ(processor(std::vector<float>(240001)).regularChunkStarts(206080), (Starts{{0, false}, {206080, false}}));
  EXPECT_EQ(processor(std::vector<float>(412160)).regularChunkStarts(206080), (Starts{{0, false}, {206080, false}}));
  EXPECT_EQ(processor(std::vector<float>(1000)).regularChunkStarts(1000), (Starts{{0, false}}));
  EXPECT_EQ(processor({}).regularChunkStarts(206080), (Starts{{0, false}}));
  // A stride of nothing would never reach the end: only the first start.
  EXPECT_EQ(processor(std::vector<float>(5000)).regularChunkStarts(0), (Starts{{0, false}}));
  EXPECT_EQ(processor(std::vector<float>(5000)).silenceAlignedChunkStarts(239360, 0, false), (Starts{{0, false}}));
}

// Audio of `total` frames, loud (level 1) except the given quiet frames.
std::vector<float> loudExcept(std::int64_t total, const std::vector<std::pair<std::int64_t, std::int64_t>>& quiet) {
  std::vector<float> levels(static_cast<std::size_t>(total), 1.0f);
  for (const auto& [from, to] : quiet) {
    for (std::int64_t f = from; f < to; ++f) levels[static_cast<std::size_t>(f)] = 0;
  }
  return frames(levels);
}

TEST(ChunkPlanningTest, StartsMoveToTheQuietestBoundaryNearTheNominalOne) {
  // The nominal second start is frame 162 (stride 207360); chunks of 239360 samples.
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::int64_t expectedFrame;
  };
  std::vector<float> dip(static_cast<std::size_t>(400), 1.0f);
  dip[165] = dip[166] = 0.5f;  // a boundary at 0.25 of the median energy, 4 frames late
  std::vector<float> farDip(static_cast<std::size_t>(400), 1.0f);
  farDip[185] = farDip[186] = 0.5f;
  // Frames 111 to 161 at a twentieth of the level after them: of 100 candidates the median is
  // the upper middle one (the mixed boundary at frame 162), which the wide search accepts.
  std::vector<float> halves(static_cast<std::size_t>(212), 1.0f);
  std::fill(halves.begin() + 111, halves.begin() + 162, 0.1f);
  const Case cases[] = {
      {"digital silence: the earliest candidate", loudExcept(400, {{100, 230}}), 112},
      {"two equally quiet boundaries: the earlier", loudExcept(400, {{140, 141}, {141, 142}, {180, 182}}), 141},
      {"a shallow pause near the nominal start: the narrow search", frames(dip), 166},
      {"a shallow pause too far for the narrow search: the nominal start", frames(farDip), 162},
      {"loud throughout: the nominal start", loudExcept(400, {}), 162},
      {"an even number of candidates", frames(halves), 112},
  };
  for (const auto& c : cases) {
    const auto chunker = processor(c.samples);
    const std::int64_t chunk = c.samples.size() == 212 * frame ? 400000 : 239360;
    const auto starts = chunker.silenceAlignedChunkStarts(chunk, 207360, false);
    ASSERT_GE(starts.size(), 2u) << c.name;
    EXPECT_EQ(starts[1], (Decision{c.expectedFrame * frame, false})) << c.name;
  }
}

TEST(ChunkPlanningTest, NeighbouringChunksAlwaysOverlapBySixFrames) {
  // Random levels with random quiet stretches: wherever the pauses fall, every start lies at
  // least one frame and at most chunk - 6 frames after the one before.
  std::mt19937 random(7);
  std::vector<float> levels(6000);
  for (auto& level : levels) level = random() % 5 == 0 ? 0.0f : static_cast<float>(random() % 100) / 100.0f;
  const auto chunker = processor(frames(levels));
  for (const std::int64_t chunk : {8960, 40960, 239360}) {
    const auto stride = chunker.strideSamples(chunk);
    const auto starts = chunker.silenceAlignedChunkStarts(chunk, stride, true);
    ASSERT_GT(starts.size(), 2u);
    for (std::size_t i = 1; i < starts.size(); ++i) {
      const std::int64_t step = starts[i].start - starts[i - 1].start;
      EXPECT_GE(step, frame) << chunk << " at " << i;
      EXPECT_LE(step, chunk - 7680) << chunk << " at " << i;
      EXPECT_EQ(starts[i].start % frame, 0) << chunk << " at " << i;
    }
  }
}

TEST(ChunkPlanningTest, AWarmUpPrefixIsAskedForWhereSpeechFollowsTheStart) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    Decision expected;
  };
  const Case cases[] = {
      // The pause is exactly at the nominal boundary and speech resumes a frame later.
      {"speech right after the start", loudExcept(400, {{161, 163}}), {162 * frame, true}},
      {"quiet for 0.2 s after the start", loudExcept(400, {{161, 166}}), {162 * frame, false}},
      // An early pause while the audio is loud at the nominal boundary and where the chunk
      // would end: the nominal start, without warm-up.
      {"an early pause between loud boundaries", loudExcept(400, {{129, 131}}), {162 * frame, false}},
      // The same pause, but quiet where the chunk would end: the pause, with warm-up.
      {"an early pause before a quiet chunk end", loudExcept(400, {{129, 131}, {309, 313}}), {130 * frame, true}},
  };
  for (const auto& c : cases) {
    const auto starts = processor(c.samples).silenceAlignedChunkStarts(239360, 207360, true);
    ASSERT_GE(starts.size(), 2u) << c.name;
    EXPECT_EQ(starts[1], c.expected) << c.name;
  }
}

TEST(ChunkPlanningTest, WarmUpTestAndBoundaryEnergy) {
  auto quietThenLoud = std::vector<float>(10000, 0.0f);
  std::fill(quietThenLoud.begin() + 5000, quietThenLoud.end(), 0.01f);
  const auto chunker = processor(quietThenLoud);
  EXPECT_FALSE(chunker.shouldUseWarmupPrefix(0));     // the first 0.2 s are quiet
  EXPECT_TRUE(chunker.shouldUseWarmupPrefix(2000));   // speech within 0.2 s
  EXPECT_TRUE(processor(std::vector<float>(3000, 0.0f)).shouldUseWarmupPrefix(0));  // the audio ends within 0.2 s

  const auto ones = processor(std::vector<float>(5000, 2.0f));
  EXPECT_FLOAT_EQ(ones.boundaryEnergyScore(0, 1280), 4.0f);      // [0, 1280)
  EXPECT_FLOAT_EQ(ones.boundaryEnergyScore(4900, 1280), 4.0f);   // [3620, 5000)
  EXPECT_FLOAT_EQ(ones.boundaryEnergyScore(9000, 1280), 0.0f);   // no sample
  EXPECT_NEAR(chunker.boundaryEnergyScore(5000, 1000), 0.00005f, 1e-8);  // half quiet
}

}  // namespace chunkplanningtests
}  // namespace quenvox
