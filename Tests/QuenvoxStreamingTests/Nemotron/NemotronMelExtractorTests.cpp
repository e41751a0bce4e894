// The Nemotron log-mel front end: frame counts, layout, and an array of its own per call.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

namespace {

using quenvox::NemotronMelExtractor;

// Each call draws `count` Gaussian samples (mean 0, standard deviation 0.1) from a Mersenne
// Twister seeded with `seed`, so the same seed always gives the same audio. Different seeds give
// distinct chunks, as with seeds 9 and 10 below.
std::vector<float> noise(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> value(0.0f, 0.1f);
  std::vector<float> samples(count);
  for (auto& sample : samples) sample = value(random);
  return samples;
}

TEST(NemotronMelExtractor, FrameCountsAndSilence) {
  auto extractor = NemotronMelExtractor::standard(128);
  // Each pair matches samples / 160 + 1 frames. For example 35840 / 160 = 224, plus 1 is 225, and
  // 160 samples give 1 + 1 = 2. The shape is always {1, bands, frames}.
  for (const auto& [samples, frames] : std::vector<std::pair<std::size_t, std::int64_t>>{
           {35840, 225}, {17920, 113}, {8960, 57}, {160, 2}}) {
    EXPECT_EQ(extractor.melSpectrogram(std::vector<float>(samples))->shape(), (std::vector<std::int64_t>{1, 128, frames}));
  }
  const auto silence = extractor.melSpectrogram(std::vector<float>(35840));
  // Zero samples carry zero power, so each value should be the log of this guard value alone.
  // Checking every 101st value reaches many bands and frames without visiting all of them.
  const float floor = std::log(5.9604645e-8f);
  for (std::int64_t i = 0; i < silence->count(); i += 101) ASSERT_FLOAT_EQ(static_cast<float>(silence->value(i)), floor);

  // Empty input still gives one frame, and its values are zeros rather than the log floor.
  const auto empty = extractor.melSpectrogram({});
  EXPECT_EQ(empty->shape(), (std::vector<std::int64_t>{1, 128, 1}));
  for (std::int64_t i = 0; i < empty->count(); ++i) ASSERT_EQ(empty->value(i), 0.0);
}

TEST(NemotronMelExtractor, ChannelFirstTranspositionOfTheFrontEnd) {
  auto extractor = NemotronMelExtractor::standard(128);
  const auto samples = noise(17920, 3);
  const auto output = extractor.melSpectrogram(samples);
  // computeFlatTransposed gives the same features frame-major, at t * 128 + m. The channel-first
  // output stores band m of frame t at m * frames + t. The strides of 7 and 5 sample a grid across
  // both axes.
  const auto frameMajor = extractor.mel()->computeFlatTransposed(samples, 0.0f);
  const std::int64_t frames = output->shape()[2];
  ASSERT_EQ(frames, frameMajor.numFrames);
  const auto* values = static_cast<const float*>(output->dataPointer());
  for (std::int64_t t = 0; t < frames; t += 7) {
    for (std::int64_t m = 0; m < 128; m += 5) {
      ASSERT_EQ(values[m * frames + t], frameMajor.mel[static_cast<std::size_t>(t * 128 + m)]) << t << ", " << m;
    }
  }
}

TEST(NemotronMelExtractor, EachCallStartsAfresh) {
  // A call after one that ended loud gives what a new extractor gives: no pre-emphasis sample
  // (nor anything else) is carried from one call into the next.
  const auto samples = noise(3200, 5);
  // Ending on a full-scale sample means any value carried into the next call, such as a
  // pre-emphasis history, would change its first frame.
  auto loudEnd = noise(1600, 6);
  loudEnd.back() = 1.0f;
  auto fresh = NemotronMelExtractor::standard(128);
  const auto alone = fresh.melSpectrogram(samples);
  // The values are copied out as doubles so that the second extractor's output can be compared
  // element by element for exact equality.
  const std::vector<double> expected = [&] {
    std::vector<double> values;
    for (std::int64_t i = 0; i < alone->count(); ++i) values.push_back(alone->value(i));
    return values;
  }();
  auto used = NemotronMelExtractor::standard(128);
  used.melSpectrogram(loudEnd);
  const auto after = used.melSpectrogram(samples);
  ASSERT_EQ(after->count(), static_cast<std::int64_t>(expected.size()));
  for (std::int64_t i = 0; i < after->count(); ++i) ASSERT_EQ(after->value(i), expected[static_cast<std::size_t>(i)]) << i;
}

TEST(NemotronMelExtractor, EveryCallReturnsAnArrayOfItsOwn) {
  auto extractor = NemotronMelExtractor::standard(128);
  const auto samples = noise(35840, 9);
  const auto first = extractor.melSpectrogram(samples);
  // The values are copied before the next call, so a later write into the first array's buffer
  // would show up in the comparison at the end.
  const std::vector<float> firstValues(static_cast<const float*>(first->dataPointer()),
                                       static_cast<const float*>(first->dataPointer()) + first->count());
  // A caller may hold one chunk's mel while the next is computed: the next call leaves it be.
  const auto second = extractor.melSpectrogram(noise(35840, 10));
  // Distinct pointers show that each call returned its own array.
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::equal(firstValues.begin(), firstValues.end(), static_cast<const float*>(first->dataPointer())));
  const auto third = extractor.melSpectrogram(samples);
  // Recomputing the same samples after an unrelated call gives the first result exactly.
  EXPECT_TRUE(std::equal(firstValues.begin(), firstValues.end(), static_cast<const float*>(third->dataPointer())));
}

}  // namespace
