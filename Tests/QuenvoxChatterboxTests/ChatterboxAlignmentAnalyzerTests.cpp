/*
 * Drives the alignment analyzer one decoding step at a time with hand-made attention rows and
 * checks how it tracks the text position, when it marks the text complete, and when it suppresses
 * or forces the stop logit. Each AnalyzerRun resets an 8194-wide logit vector before every step,
 * so suppressed() and forced() see only what that step wrote. Tests set currFramePos and
 * textPosition directly to skip the early-frame masking or to start from a chosen position.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

namespace {

using quenvox::ChatterboxAlignmentAnalyzer;

// The logit index the analyzer pushes down to suppress stopping or up to force it.
constexpr int analyzerEos = 6562;

// A row over `textStart + columns` model positions whose text columns hold `peak` at `column`.
std::vector<float> analyzerRow(int textStart, int columns, int column, float peak = 1.0f) {
  // Columns below textStart stand for non-text positions and stay zero.
  std::vector<float> row(static_cast<std::size_t>(textStart + columns), 0.0f);
  row[static_cast<std::size_t>(textStart + column)] = peak;
  return row;
}

struct AnalyzerRun {
  ChatterboxAlignmentAnalyzer analyzer;
  std::vector<float> logits = std::vector<float>(8194, 0.0f);

  // One step with these rows and token; the logits start at 0 each time.
  void step(const std::vector<std::vector<float>>& rows, std::optional<std::int32_t> token) {
    std::fill(logits.begin(), logits.end(), 0.0f);
    std::vector<std::span<const float>> spans(rows.begin(), rows.end());
    analyzer.step(logits, spans, token);
  }
  // Suppression writes only the stop logit; logits[0] staying 0 shows the other entries are left
  // alone.
  bool suppressed() const { return logits[analyzerEos] == -32768.0f && logits[0] == 0.0f; }
  // Forcing sets every other logit to -32768, checked at the first and last index.
  bool forced() const { return logits[analyzerEos] == 32768.0f && logits[0] == -32768.0f && logits[8193] == -32768.0f; }
};

TEST(ChatterboxAlignmentAnalyzer, FirstStepMasksToColumnZeroAndSuppressesStop) {
  // The analyzer is built with the first and one-past-last text positions, so 4 and 14 give ten
  // text columns.
  AnalyzerRun run{ChatterboxAlignmentAnalyzer(4, 14)};
  // The peaks lie in column 5, but on frame 0 only column 0 survives.
  run.step({analyzerRow(4, 10, 5), analyzerRow(4, 10, 5)}, 6561);
  // One alignment row is stored per attention row passed, while currFramePos advances once per
  // step.
  EXPECT_EQ(run.analyzer.alignment.size(), 2u);
  EXPECT_EQ(run.analyzer.alignment[0], std::vector<float>(10, 0.0f));
  EXPECT_EQ(run.analyzer.textPosition, 0);
  EXPECT_TRUE(run.suppressed());
  EXPECT_FALSE(run.analyzer.complete);
  EXPECT_EQ(run.analyzer.currFramePos, 1);
  EXPECT_EQ(run.analyzer.generatedTokens, (std::vector<std::int32_t>{6561}));
}

TEST(ChatterboxAlignmentAnalyzer, JumpsOfMinusThreeToSixAreFollowed) {
  // A jump is followed when to - from lies in -3 ... 6: 5 -> 11 (+6) and 5 -> 2 (-3) are followed,
  // 5 -> 12 (+7) and 5 -> 1 (-4) are not.
  const struct {
    int from, to;
    bool followed;
  } cases[] = {{5, 11, true}, {5, 12, false}, {5, 2, true}, {5, 1, false}, {5, 5, true}};
  for (const auto& test : cases) {
    AnalyzerRun run{ChatterboxAlignmentAnalyzer(0, 40)};
    run.analyzer.currFramePos = 30;  // no masking in the way
    run.analyzer.textPosition = test.from;
    run.step({analyzerRow(0, 40, test.to)}, 1);
    EXPECT_EQ(run.analyzer.textPosition, test.followed ? test.to : test.from) << test.from << " -> " << test.to;
  }
}

TEST(ChatterboxAlignmentAnalyzer, ShortTextsAreCompleteAtOnceAndNeverSuppressed) {
  // Two text columns: position 0 already meets 0 >= 2 - 3, so the text is complete on the first
  // step.
  AnalyzerRun two{ChatterboxAlignmentAnalyzer(34, 36)};
  two.step({analyzerRow(34, 2, 0), analyzerRow(34, 2, 0)}, 6561);
  EXPECT_TRUE(two.analyzer.complete);
  // completedAt equals the number of alignment rows stored when completion happened, 2 here and in
  // the long-tail test.
  EXPECT_EQ(two.analyzer.completedAt, 2);
  EXPECT_FALSE(two.suppressed());
  EXPECT_FALSE(two.forced()) << "no row after completedAt yet";

  // Five columns: 0 >= 5 - 3 fails, yet the stop logit stays untouched, unlike the ten-column text
  // of the first test.
  AnalyzerRun five{ChatterboxAlignmentAnalyzer(0, 5)};
  five.step({analyzerRow(0, 5, 0), analyzerRow(0, 5, 0)}, 6561);
  EXPECT_FALSE(five.analyzer.complete);
  EXPECT_EQ(five.logits[analyzerEos], 0.0f);
}

TEST(ChatterboxAlignmentAnalyzer, LongTailForcesTheStop) {
  AnalyzerRun run{ChatterboxAlignmentAnalyzer(0, 10)};
  run.analyzer.currFramePos = 20;
  run.step({analyzerRow(0, 10, 8)}, 1);  // textPosition 0 -> 8 is too far ...
  EXPECT_EQ(run.analyzer.textPosition, 0);
  run.analyzer.textPosition = 5;
  run.step({analyzerRow(0, 10, 7)}, 2);  // ... 5 -> 7 completes (7 >= 10 - 3)
  EXPECT_TRUE(run.analyzer.complete);
  EXPECT_EQ(run.analyzer.completedAt, 2);
  EXPECT_FALSE(run.forced());
  // Dwelling on column 9: after five more rows the tail sum reaches 5.
  for (int i = 0; i < 4; ++i) {
    run.step({analyzerRow(0, 10, 9)}, 10 + i);
    EXPECT_FALSE(run.forced()) << i;
  }
  run.step({analyzerRow(0, 10, 9)}, 20);
  EXPECT_TRUE(run.forced());
}

TEST(ChatterboxAlignmentAnalyzer, ReturningToEarlyTextForcesTheStop) {
  AnalyzerRun run{ChatterboxAlignmentAnalyzer(0, 10)};
  run.analyzer.currFramePos = 20;
  run.analyzer.textPosition = 6;
  // 6 -> 8 is a jump of 2 and 8 >= 10 - 3, so one step completes the text.
  run.step({analyzerRow(0, 10, 8)}, 1);
  ASSERT_TRUE(run.analyzer.complete);
  // Attention back in column 1 (within 0 ... S - 6) beside a peak at 5, outside the tail.
  for (int i = 0; i < 6; ++i) {
    auto row = analyzerRow(0, 10, 5, 1.0f);
    row[1] = 0.9f;
    run.step({row}, 30 + i);
    // The tail test forced at a sum of exactly 5, while this early-text sum needs more than 5.
    EXPECT_EQ(run.forced(), i == 5) << i;  // 0.9 x 6 = 5.4 > 5, 0.9 x 5 = 4.5
  }
}

TEST(ChatterboxAlignmentAnalyzer, RepeatedTokenForcesTheStopEvenBeforeCompletion) {
  AnalyzerRun run{ChatterboxAlignmentAnalyzer(0, 40)};
  run.step({analyzerRow(0, 40, 0), analyzerRow(0, 40, 0)}, 6561);
  // The third token seen, with 6561 and 17 before it.
  run.step({analyzerRow(0, 40, 1)}, 17);
  EXPECT_TRUE(run.suppressed());
  // A second 17 in a row among at least three tokens forces the stop, and the forced values
  // overwrite the suppression.
  run.step({analyzerRow(0, 40, 2)}, 17);
  EXPECT_FALSE(run.analyzer.complete);
  EXPECT_TRUE(run.forced()) << "forcing overrides the suppression";

  // Twice at the start does not count: fewer than 3 tokens seen.
  AnalyzerRun early{ChatterboxAlignmentAnalyzer(0, 40)};
  early.step({analyzerRow(0, 40, 0), analyzerRow(0, 40, 0)}, 5);
  early.step({analyzerRow(0, 40, 0)}, 5);
  EXPECT_TRUE(early.suppressed());
}

TEST(ChatterboxAlignmentAnalyzer, KeepsTheLastEightTokensAndDetectsStart) {
  AnalyzerRun run{ChatterboxAlignmentAnalyzer(0, 40)};
  auto first = analyzerRow(0, 40, 0, 0.7f);
  run.step({first, first}, 6561);
  EXPECT_TRUE(run.analyzer.started);
  // Thirteen tokens are pushed (6561 and 0 ... 11), and only the newest eight remain, in order.
  for (int i = 0; i < 12; ++i) run.step({analyzerRow(0, 40, 0)}, i);
  EXPECT_EQ(run.analyzer.generatedTokens, (std::vector<std::int32_t>{4, 5, 6, 7, 8, 9, 10, 11}));

  AnalyzerRun weak{ChatterboxAlignmentAnalyzer(0, 40)};
  auto low = analyzerRow(0, 40, 0, 0.4f);
  // A first-step peak of 0.7 sets started while 0.4 does not.
  weak.step({low, low}, 6561);
  EXPECT_FALSE(weak.analyzer.started);
}

TEST(ChatterboxAlignmentAnalyzer, ShortRowsArePaddedWithZeros) {
  AnalyzerRun run{ChatterboxAlignmentAnalyzer(4, 14)};
  run.analyzer.currFramePos = 20;
  std::vector<float> shortRow(7, 0.0f);
  // With textStart 4 a 7-wide row covers only text columns 0 ... 2.
  shortRow[6] = 1.0f;  // column 2; columns 3 ... 9 missing
  run.step({shortRow}, 1);
  ASSERT_EQ(run.analyzer.alignment.back().size(), 10u);
  EXPECT_EQ(run.analyzer.alignment.back()[2], 1.0f);
  // The jump 0 -> 2 is within the followed range, read from the padded row.
  EXPECT_EQ(run.analyzer.textPosition, 2);
}

}  // namespace
