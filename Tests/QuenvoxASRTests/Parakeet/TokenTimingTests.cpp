/*
 * Tests how AsrManager turns decoded ids, frames, probabilities and durations into a confidence
 * and token timings, and how TimedToken pairing and matching work. The fixture builds a manager
 * from a vocabulary alone and unsets TDT_EMISSION_DELAY_FRAMES, so each test starts from the
 * default delay of one frame. A frame is 0.08 s, so a token at frame 5 starts at (5 - 1) x 0.08 =
 * 0.32 s. Log captures check that only the cases with missing probabilities warn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScopedSetting.hpp"

namespace quenvox {
namespace {

using Ids = std::vector<std::int64_t>;
using Probabilities = std::vector<float>;
using testsupport::ScopedEnvironment;

// A manager holding only a vocabulary: what timings and confidence read.
AsrManager managerWithVocabulary(TokenVocabulary vocabulary) {
  // Only the vocabulary is filled, since timings and confidence need no model bundle.
  AsrModels models;
  models.vocabulary = std::move(vocabulary);
  return AsrManager(ASRConfig{}, std::move(models));
}

struct Span {
  double start, end;
};

// ASSERT leaves this helper on a size mismatch, so the loop never reads past timings.
void expectSpans(const std::vector<TokenTiming>& timings, const std::vector<Span>& expected) {
  ASSERT_EQ(timings.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(timings[i].startTime, expected[i].start, 1e-9) << "token " << i;
    EXPECT_NEAR(timings[i].endTime, expected[i].end, 1e-9) << "token " << i;
  }
}

class TokenTimingTest : public ::testing::Test {
 protected:
  ScopedEnvironment delay{"TDT_EMISSION_DELAY_FRAMES", std::nullopt};
  testsupport::ScopedLogCapture log;
  // U+2581 marks a word start and becomes a leading space in timings, as " Hel" shows.
  AsrManager manager = managerWithVocabulary({{10, "\u2581Hel"}, {11, "lo"}, {12, "\u2581world"}});
};

TEST_F(TokenTimingTest, ConfidenceIsTheMeanProbabilityWithinTheFloorAndOne) {
  struct Case {
    std::int64_t tokens;
    bool isEmpty;
    Probabilities probabilities;
    float expected;
    bool warns;
  };
  // Mean of 0.02 and 0.04 is 0.03, raised to the 0.1 floor. 1.5 is capped at 1. 0.6 and 0.8
  // average 0.7. Empty text gives the floor whatever the probabilities. Missing or too few
  // probabilities give 0.5 and a warning.
  const Case cases[] = {
      {3, true, {0.9f, 0.9f, 0.9f}, 0.1f, false},  // an empty text
      {3, false, {}, 0.5f, true},                  // no probabilities
      {3, false, {0.9f, 0.9f}, 0.5f, true},        // fewer than tokens
      {2, false, {0.02f, 0.04f}, 0.1f, false},     // raised to the floor
      {2, false, {1.0f, 1.0f}, 1.0f, false},
      {2, false, {1.5f, 1.5f}, 1.0f, false},  // capped
      {2, false, {0.6f, 0.8f}, 0.7f, false},
      {2, false, {NAN, 0.8f}, 0.1f, false},  // not a number ends at the floor, never NaN
  };
  for (const auto& c : cases) {
    // A capture per case, so the counts below cover only that call.
    testsupport::ScopedLogCapture capture;
    EXPECT_NEAR(manager.calculateConfidence(c.tokens, c.isEmpty, c.probabilities), c.expected, 1e-6)
        << c.tokens << " tokens, " << c.probabilities.size() << " probabilities";
    const bool warned = capture->logged("Expected token confidences but got none - this should not happen");
    EXPECT_EQ(warned, c.warns);
    // The warning must be the only log entry, and there must be none when not warned.
    EXPECT_EQ(capture->systemLog().size(), warned ? 1u : 0u);
  }
}

TEST_F(TokenTimingTest, StartsMoveOneFrameEarlierAndEndAtTheNextStartOrEightyMillisecondsOn) {
  // Frames 5 and 9 start at 0.32 and 0.64. The first ends where the second starts, and the last
  // ends one frame later, at 0.72. With durations {2,0}, the first ends at 0.32 + 2 x 0.08 = 0.48.
  expectSpans(manager.createTokenTimings({10, 11}, {5, 9}, {0.9f, 0.8f}, {}), {{0.32, 0.64}, {0.64, 0.72}});
  // With durations, a token ends after its duration; a zero duration falls back to the rule.
  expectSpans(manager.createTokenTimings({10, 11}, {5, 9}, {0.9f, 0.8f}, {2, 0}), {{0.32, 0.48}, {0.64, 0.72}});
  // A token at frame 0 starts at 0, not before.
  expectSpans(manager.createTokenTimings({10}, {0}, {0.9f}, {}), {{0.0, 0.08}});
  // Two tokens at one frame: the first lasts one frame, up to where the second starts.
  expectSpans(manager.createTokenTimings({10, 11}, {4, 4}, {0.9f, 0.9f}, {}), {{0.24, 0.32}, {0.24, 0.32}});
}

TEST_F(TokenTimingTest, TimingsCarryThePieceTheIdAndTheProbability) {
  // Frame 1 less the delay gives a start of 0. The token at frame 2 starts at 0.08, which ends the
  // first.
  const auto timings = manager.createTokenTimings({10, 11, 8192}, {1, 2, 3}, {0.9f, 0.8f, 0.7f}, {});
  ASSERT_EQ(timings.size(), 3u);
  EXPECT_EQ(timings[0], (TokenTiming{" Hel", 10, 0.0, 0.08, 0.9f}));
  EXPECT_EQ(timings[1].token, "lo");
  EXPECT_EQ(timings[2].token, "token_8192");  // an id without a piece
  EXPECT_FLOAT_EQ(timings[2].confidence, 0.7f);
}

TEST_F(TokenTimingTest, TheEmissionDelayIsReadFromTheEnvironmentOnEachCall) {
  struct Case {
    std::optional<std::string> value;
    double firstStart;  // of a token at frame 5
  };
  // With delay d, a frame-5 token starts at (5 - d) x 0.08: 0 gives 0.40, 2 or +2 give 0.24, -1
  // gives 0.48. Letters, fractions, an empty value, a double sign or an out-of-range number fall
  // back to the default 1, giving 0.32.
  const Case cases[] = {{"0", 0.40},         {"2", 0.24},   {"+2", 0.24},
                        {"-1", 0.48},        {"abc", 0.32}, {"1.5", 0.32},
                        {"", 0.32},          {"+-1", 0.32}, {"99999999999999999999", 0.32},
                        {std::nullopt, 0.32}};
  for (const auto& c : cases) {
    ScopedEnvironment set("TDT_EMISSION_DELAY_FRAMES", c.value);
    const auto timings = manager.createTokenTimings({10}, {5}, {0.9f}, {});
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_NEAR(timings[0].startTime, c.firstStart, 1e-9) << c.value.value_or("(unset)");
  }
  // Extreme delays saturate instead of overflowing.
  ScopedEnvironment extreme("TDT_EMISSION_DELAY_FRAMES", "-9223372036854775808");
  // A start above 1e17 s shows the frame count stayed large and positive rather than wrapping
  // negative.
  EXPECT_GT(manager.createTokenTimings({10}, {5}, {0.9f}, {})[0].startTime, 1e17);
}

TEST_F(TokenTimingTest, TimingsAreSortedByFrameKeepingTheOrderOfEqualFrames) {
  // Frames 9,5,9,5 sort to 5,5,9,9. The stable order keeps 11 before 13 and 10 before 12.
  const auto timings = manager.createTokenTimings({10, 11, 12, 13}, {9, 5, 9, 5}, {0.1f, 0.2f, 0.3f, 0.4f}, {});
  std::vector<std::int64_t> ids;
  for (const auto& timing : timings) ids.push_back(timing.tokenId);
  EXPECT_EQ(ids, (Ids{11, 13, 10, 12}));
}

TEST_F(TokenTimingTest, MismatchedListsGiveNoTimingsAndShortDurationsLimitThem) {
  EXPECT_TRUE(manager.createTokenTimings({}, {}, {}, {}).empty());
  // Ids and frames must match in count, and every id needs a probability; otherwise nothing is
  // returned.
  EXPECT_TRUE(manager.createTokenTimings({10, 11}, {5}, {0.9f, 0.9f}, {}).empty());
  EXPECT_TRUE(manager.createTokenTimings({10, 11}, {5, 6}, {0.9f}, {}).empty());
  // A non-empty duration list shorter than the ids cuts the timings to its length, here 1 of 3.
  EXPECT_EQ(manager.createTokenTimings({10, 11, 12}, {1, 2, 3}, {0.9f, 0.9f, 0.9f}, {1}).size(), 1u);
}

TEST(TimedTokenTest, TimestampsPairOnlyWhenThereAreAsManyAsIds) {
  using T = AsrManager::TimedToken;
  // Three ids but two timestamps means no pairing, so every token gets frame -1.
  EXPECT_EQ(AsrManager::timed({1, 2, 3}, Ids{4, 5}), (std::vector<T>{{1, -1}, {2, -1}, {3, -1}}));
  EXPECT_EQ(AsrManager::timed({1, 2}, Ids{4, 5}), (std::vector<T>{{1, 4}, {2, 5}}));
  EXPECT_EQ(AsrManager::timed({1}, std::nullopt), (std::vector<T>{{1, -1}}));
}

TEST(TimedTokenTest, TokensMatchOnEqualIdsWithinTheFrameTolerance) {
  const AsrManager::TimedToken token{7, 100};
  // Ids must be equal and frames within the tolerance inclusive: 108 and 90 are 8 and 10 away, 111
  // is 11. A frame of -1 on the other token skips the frame check but not the id check.
  EXPECT_TRUE(AsrManager::tokensMatch(token, {7, 108}, 10));
  EXPECT_TRUE(AsrManager::tokensMatch(token, {7, 90}, 10));
  EXPECT_TRUE(AsrManager::tokensMatch(token, {7, -1}, 10));
  EXPECT_FALSE(AsrManager::tokensMatch(token, {7, 111}, 10));
  EXPECT_FALSE(AsrManager::tokensMatch(token, {8, 100}, 10));
  EXPECT_FALSE(AsrManager::tokensMatch({8, -1}, {7, -1}, 10));
}

}  // namespace
}  // namespace quenvox
