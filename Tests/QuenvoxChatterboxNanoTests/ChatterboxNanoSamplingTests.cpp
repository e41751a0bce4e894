/*
 * Tests ChatterboxNanoSynthesizer::sample on its own. It covers each filter stage's effect on a
 * logit row, which sample rewrites in place, and checks that one call draws exactly one number
 * from the SplitMix64. It also covers how the draw spreads over the weights that survive, and that
 * an already generated id outside the row makes the call fail. FilterRow gives the logits, the
 * generated ids and the settings, and the filtered row is compared element by element.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "Support/ExpectError.hpp"

namespace {

using quenvox::ChatterboxError;
using quenvox::ChatterboxNanoSynthesizer;
using quenvox::SplitMix64;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One filtering stage at a time: the others left neutral (temperature 1, no top-k, topP 1,
// no penalty) unless the row sets them.
struct FilterRow {
  std::string name;
  std::vector<float> logits{};
  std::vector<std::int32_t> generated{};
  float temperature = 1;
  int topK = 0;
  float topP = 1;
  float penalty = 1;
  std::vector<float> expected{};
};

TEST(ChatterboxNanoSampler, FiltersInTheirOrder) {
  // Log-probabilities, so their exponentials are 0.5, 0.3 and 0.2 and the top-p sums are easy to
  // follow.
  const float half = std::log(0.5f), third = std::log(0.3f), fifth = std::log(0.2f);
  // Worked rows: topP 0.7 sums 0.5 then 0.3 and reaches 0.8 with two kept; for {0.3, 0.3, 0.4}
  // with topP 0.5, 0.4 comes first and then index 0 before index 1, reaching 0.7; penalty 1.2
  // turns 2.4 into 2.0 and -1.2 into -1.44, and index 0 listed three times is still divided only
  // once.
  const std::vector<FilterRow> rows{
      {.name = "temperature 0 leaves the logits unscaled", .logits = {1, 2, -3}, .temperature = 0, .expected = {1, 2, -3}},
      {.name = "a negative temperature too", .logits = {1, 2, -3}, .temperature = -0.5f, .expected = {1, 2, -3}},
      {.name = "temperature 2 halves", .logits = {1, 2, -3}, .temperature = 2, .expected = {0.5f, 1, -1.5f}},
      {.name = "topK 0 disables", .logits = {1, 3, 2, 3}, .topK = 0, .expected = {1, 3, 2, 3}},
      {.name = "topK n disables", .logits = {1, 3, 2, 3}, .topK = 4, .expected = {1, 3, 2, 3}},
      {.name = "topK 2 keeps both ties", .logits = {1, 3, 2, 3}, .topK = 2, .expected = {-inf, 3, -inf, 3}},
      {.name = "topK 3 keeps what equals the third", .logits = {1, 3, 2, 3, 2}, .topK = 3,
       .expected = {-inf, 3, 2, 3, 2}},
      {.name = "a NaN ranks last in top-k", .logits = {nan, 1, 3, 2}, .topK = 2, .expected = {nan, -inf, 3, 2}},
      {.name = "topP 1 disables", .logits = {half, third, fifth}, .topP = 1, .expected = {half, third, fifth}},
      {.name = "topP 0.7 keeps the two that reach it", .logits = {half, third, fifth}, .topP = 0.7f,
       .expected = {half, third, -inf}},
      {.name = "equal weights are walked in index order", .logits = {third, third, std::log(0.4f)}, .topP = 0.5f,
       .expected = {third, -inf, std::log(0.4f)}},
      {.name = "penalty divides, multiplies and leaves -inf alone", .logits = {2.4f, -1.2f, -inf, 0, 5},
       .generated = {0, 1, 2, 3, 0, 0}, .penalty = 1.2f, .expected = {2.0f, -1.44f, -inf, 0, 5}},
      {.name = "penalty after top-k keeps the removed removed", .logits = {4, 1, 3}, .generated = {1, 2},
       .topK = 2, .penalty = 2, .expected = {4, -inf, 1.5f}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // sample filters in place, so it gets a copy and the row's input stays intact.
    auto logits = row.logits;
    SplitMix64 rng(1);
    ChatterboxNanoSynthesizer::sample(logits, row.generated, row.temperature, row.topK, row.topP, row.penalty, rng);
    ASSERT_EQ(logits.size(), row.expected.size());
    for (std::size_t i = 0; i < logits.size(); ++i) {
      // NaN never equals itself, so expected NaNs are checked with isnan.
      if (std::isnan(row.expected[i])) {
        EXPECT_TRUE(std::isnan(logits[i])) << i;
      } else {
        EXPECT_FLOAT_EQ(logits[i], row.expected[i]) << i;
      }
    }
    // A generator advanced by a single next() from the same seed must end in the same state,
    // whatever stages ran.
    SplitMix64 once(1);
    once.next();
    EXPECT_EQ(rng.state, once.state) << "exactly one draw";
  }
}

TEST(ChatterboxNanoSampler, DrawsOverUnnormalisedWeights) {
  // Two equal finite logits share the weight 2: u below one half picks the first.
  int firsts = 0, seconds = 0;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    // Only indices 1 and 3 carry finite weight; the NaN at 4 gets none.
    std::vector<float> logits{-inf, 7, -inf, 7, nan};
    SplitMix64 rng(seed);
    // A second generator with the same seed yields the u that sample draws; the two equal weights,
    // taken as 1 each, sum to 2, and u times 2 at or below 1 picks index 1.
    const double u = SplitMix64(seed).nextDouble();
    const int chosen = ChatterboxNanoSynthesizer::sample(logits, {}, 1, 0, 1, 1, rng);
    EXPECT_EQ(chosen, static_cast<float>(u) * 2 <= 1 ? 1 : 3) << seed;
    (chosen == 1 ? firsts : seconds)++;
  }
  // Over 40 seeds both indices must come up, so the draw does not stick to one of them.
  EXPECT_GT(firsts, 5);
  EXPECT_GT(seconds, 5);

  // Nothing left to draw from: the first index.
  std::vector<float> none{-inf, nan, -inf};
  SplitMix64 rng(3);
  // No finite weight remains, so index 0 is returned.
  EXPECT_EQ(ChatterboxNanoSynthesizer::sample(none, {}, 1, 0, 1, 1, rng), 0);
  // An infinite logit takes the whole weight rather than making every weight NaN.
  std::vector<float> infinite{0, inf, 1};
  // The infinite logit is still chosen with topP 0.5 applied.
  EXPECT_EQ(ChatterboxNanoSynthesizer::sample(infinite, {}, 1, 0, 0.5f, 1, rng), 1);
}

TEST(ChatterboxNanoSampler, AGeneratedIdOutsideTheRowIsRefused) {
  std::vector<float> logits{1, 2, 3};
  SplitMix64 rng(0);
  // 3 is one past the last index of the three-wide row and -1 is below it; penalty 1.2 makes the
  // generated ids be used.
  for (const std::int32_t id : {3, -1}) {
    const std::vector<std::int32_t> generated{0, id};
    EXPECT_EQ(testsupport::expectError<ChatterboxError>(
                  [&] { ChatterboxNanoSynthesizer::sample(logits, generated, 1, 0, 1, 1.2f, rng); },
                  &ChatterboxError::kind),
              ChatterboxError::Kind::processingFailed);
  }
}

}  // namespace
