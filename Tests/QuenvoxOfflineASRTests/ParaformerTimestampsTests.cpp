#include <gtest/gtest.h>

#include <cmath>

#include "Quenvox/ASR/Paraformer/ParaformerTimestamps.hpp"

namespace quenvox {
namespace {

namespace timing = ParaformerTimestamps;

TEST(ParaformerTimestampsTest, Helpers) {
  EXPECT_EQ(timing::cifWoHiddenFireIndices({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.45f}, 0.9999f),
            (std::vector<std::int64_t>{1, 3, 5}));
  EXPECT_EQ(timing::cifWoHiddenFireIndices({2.5f, 0.0f, 0.0f}, 1.0f), (std::vector<std::int64_t>{0, 1}));

  EXPECT_TRUE(timing::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
  const auto envelope = timing::energyEnvelope(std::vector<float>(350, 0.5f), 16000, 0.01);
  EXPECT_EQ(envelope, (std::vector<float>{0.5f, 0.5f}));  // the partial third window is dropped

  EXPECT_EQ(timing::smooth({3, 6, 9, 12}, 3), (std::vector<float>{4.5f, 6, 9, 10.5f}));
  EXPECT_EQ(timing::smooth({3, 6, 9}, 3), (std::vector<float>{3, 6, 9}));  // window not below the length
  EXPECT_EQ(timing::smooth({3, 6, 9}, 1), (std::vector<float>{3, 6, 9}));

  EXPECT_EQ(timing::percentile({}, 0.5f), 0.0f);
  EXPECT_EQ(timing::percentile({0.08f, 0.04f}, 0.5f), 0.04f);  // index 0 of two: no interpolation
  EXPECT_EQ(timing::percentile({5, 1, 4, 2, 3}, 0.5f), 3.0f);
  EXPECT_EQ(timing::percentile({5, 1, 4, 2, 3}, 1.0f), 5.0f);
  EXPECT_EQ(timing::percentile({5, 1, 4, 2, 3}, 0.1f), 1.0f);
  EXPECT_EQ(timing::percentile({5, 1}, NAN), 1.0f);
  // Values that are no number sort last.
  std::vector<float> withNaN(40, 2.0f);
  for (std::size_t i = 0; i < withNaN.size(); i += 3) withNaN[i] = NAN;
  withNaN[1] = 1.0f;
  EXPECT_EQ(timing::percentile(withNaN, 0.0f), 1.0f);
  EXPECT_EQ(timing::percentile(withNaN, 0.5f), 2.0f);
  EXPECT_TRUE(std::isnan(timing::percentile(withNaN, 1.0f)));
  // Audio holding NaN still times its tokens (every span falls back).
  std::vector<float> broken(8000, NAN);
  EXPECT_EQ(timing::segments({"a", "b"}, {0.5f, 0.5f}, broken).size(), 2u);
}

TEST(ParaformerTimestampsTest, SilenceChainsSpansFromZero) {
  // Weights [0.5, 0.5]: fires at sub-steps 1, 3 and 5, times 0.02, 0.06 and 0.10 s; one gap of
  // 0.04 s gives L = 0.08 s. 0.5 s of silence: every span falls back.
  const auto segments = timing::segments({"\u2581a", "\u2581b"}, {0.5f, 0.5f}, std::vector<float>(8000, 0.0f));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0], (TimestampedSegment{0.0, 0.1, "a"}));
  // The last token's gap: D - t = 0.44, above L (not above 0.4), so min(0.44, 0.4).
  EXPECT_EQ(segments[1].text, "b");
  EXPECT_DOUBLE_EQ(segments[1].startTime, 0.1);
  EXPECT_NEAR(segments[1].endTime, 0.5, 1e-12);
}

TEST(ParaformerTimestampsTest, TheLastSpanIsBoundByTwiceTheMedianGap) {
  // One fire per weight of a third: at sub-steps 2, 32 and 62, times 0.04, 0.64 and 1.24 s. One
  // gap of 0.6 s: L = 1.2 s bounds the last token's gap (2 s of silence leave it 1.36 s).
  std::vector<float> alphas(21, 0.0f);
  alphas[0] = alphas[10] = alphas[20] = 1.0f / 3.0f;
  const auto segments = timing::segments({"a", "b"}, alphas, std::vector<float>(32000, 0.0f));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_NEAR(segments[0].endTime, 0.6, 1e-6);
  EXPECT_NEAR(segments[1].startTime, 0.6, 1e-6);
  EXPECT_NEAR(segments[1].endTime, 1.8, 1e-6);
}

TEST(ParaformerTimestampsTest, SpansMoveOntoEnergyBursts) {
  // A burst from 0.20 to 0.29 s in 0.6 s of silence; one token firing at 0.02 s.
  std::vector<float> audio(9600, 0.0f);
  for (std::size_t i = 3200; i < 4800; ++i) audio[i] = 0.3f;
  const auto segments = timing::segments({"\u4f60"}, {0.5f, 0.2f}, audio);  // fires at 0.02 and 0.10 s
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "\u4f60");
  // Searched up to the end of the audio: the smoothed run covers frames 19 to 30.
  EXPECT_NEAR(segments[0].startTime, 0.19, 1e-12);
  EXPECT_NEAR(segments[0].endTime, 0.30, 1e-12);
}

TEST(ParaformerTimestampsTest, SubWordPiecesJoinAndEmptyTextsDrop) {
  const auto silence = std::vector<float>(16000, 0.0f);
  const std::vector<float> fourTokens{0.5f, 0.5f, 0.5f, 0.2f};  // five fires for four tokens
  const auto segments = timing::segments({"wor@@", "ld", "\u2581x", "\u2581"}, fourTokens, silence);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].text, "world");
  EXPECT_EQ(segments[1].text, "x");
  EXPECT_DOUBLE_EQ(segments[0].startTime, 0.0);
  EXPECT_DOUBLE_EQ(segments[0].endTime, segments[1].startTime);

  EXPECT_TRUE(timing::segments({}, {0.5f, 0.5f}, silence).empty());
  // A single fire even after rescaling: no spans.
  EXPECT_TRUE(timing::segments({"a"}, {0.0f}, silence).empty());
  // A last "@@" with nothing after it loses the mark.
  EXPECT_EQ(timing::segments({"ab@@"}, {0.5f, 0.2f}, silence).at(0).text, "ab");
}

}  // namespace
}  // namespace quenvox
