/*
 * Tests the pure decoding helpers of CoherePipeline without any model. The helpers are the decode
 * limit taken from a token budget, the attention masks in each element type, the repetition
 * penalty, the no-repeat n-gram ban, and the reading of logits through strides. The two local
 * helpers turn a mask array into floats and build the expected 0 / -10000 pattern, so every mask
 * check is one vector comparison.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Quenvox/ASR/Cohere/CoherePipeline.hpp"

namespace quenvox {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Reads by flat index through value(), so one helper serves float16, float32, int32 and float64
// arrays alike.
std::vector<float> cohereMaskValues(const MLMultiArray& mask) {
  std::vector<float> values;
  for (std::int64_t i = 0; i < mask.count(); ++i) values.push_back(static_cast<float>(mask.value(i)));
  return values;
}

// `count` values: 0 before `masked`, -10000 from it on.
std::vector<float> cohereExpectedMask(std::int64_t count, std::int64_t masked) {
  std::vector<float> values(static_cast<std::size_t>(count), 0.0f);
  for (std::int64_t i = masked; i < count; ++i) values[static_cast<std::size_t>(i)] = -10000.0f;
  return values;
}

// The limit is the budget plus the ten prompt tokens, clamped to 0..108 (the cache length): 97
// gives 107, 98 and anything larger give 108, and -10 or less gives 0. The int64 extremes check
// that adding 10 does not overflow.
TEST(CohereDecodingTest, DecodeLimitFromTheBudget) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 10},   {1, 11},   {97, 107}, {98, 108}, {500, 108}, {std::numeric_limits<std::int64_t>::max(), 108},
      {-1, 9},   {-9, 1},   {-10, 0},  {-11, 0},  {std::numeric_limits<std::int64_t>::min(), 0},
  };
  // The budget is streamed into the failure message so a failing row can be identified.
  for (const auto& [budget, limit] : cases) EXPECT_EQ(CoherePipeline::decodeLimit(budget), limit) << budget;
}

TEST(CohereDecodingTest, MasksInEveryElementType) {
  for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::int32,
                          MLMultiArrayDataType::float64}) {
    SCOPED_TRACE(platform::name(type));
    // The cross mask is always [1, 1, 1, total], with zeros for the valid encoder frames and
    // -10000 after them.
    const auto full = CoherePipeline::buildCrossAttentionMask(438, 438, type);
    EXPECT_EQ(full->shape(), (std::vector<std::int64_t>{1, 1, 1, 438}));
    EXPECT_EQ(full->dataType(), type);
    EXPECT_EQ(cohereMaskValues(*full), cohereExpectedMask(438, 438));
    EXPECT_EQ(cohereMaskValues(*CoherePipeline::buildCrossAttentionMask(438, 200, type)), cohereExpectedMask(438, 200));
    // A valid count above the total is clamped: 40 valid of 10 gives 10 zeros and no masked
    // entries.
    EXPECT_EQ(cohereMaskValues(*CoherePipeline::buildCrossAttentionMask(10, 40, type)), cohereExpectedMask(10, 10));

    // In the fixed form the self mask is 108 long and opens positions 0 through the given one:
    // position 0 gives one zero, position 107 gives all 108.
    EXPECT_EQ(cohereMaskValues(*CoherePipeline::buildSelfAttentionMask(0, true, type)), cohereExpectedMask(108, 1));
    EXPECT_EQ(cohereMaskValues(*CoherePipeline::buildSelfAttentionMask(50, true, type)), cohereExpectedMask(108, 51));
    EXPECT_EQ(cohereMaskValues(*CoherePipeline::buildSelfAttentionMask(107, true, type)), cohereExpectedMask(108, 108));
    // With the second argument false the mask grows with the position instead: position 5 gives 6
    // entries, all zero.
    const auto growing = CoherePipeline::buildSelfAttentionMask(5, false, type);
    EXPECT_EQ(growing->shape(), (std::vector<std::int64_t>{1, 1, 1, 6}));
    EXPECT_EQ(cohereMaskValues(*growing), cohereExpectedMask(6, 6));
  }
}

// Positive scores are divided by the penalty and negative ones multiplied: 2.4 / 1.2 = 2.0 and
// -2.4 × 1.2 = -2.88. Zero stays zero.
TEST(CohereDecodingTest, RepetitionPenaltyChangesEachHistoryIdOnce) {
  std::vector<float> scores{2.4f, -2.4f, 0.0f, 7.0f};
  // Id 0 appears three times but is penalised once. The ids 99 and -1 fall outside the four scores
  // and are ignored.
  CoherePipeline::applyRepetitionPenalty(scores, {0, 1, 2, 0, 0, 99, -1}, 1.2f);
  EXPECT_FLOAT_EQ(scores[0], 2.0f);
  EXPECT_FLOAT_EQ(scores[1], -2.88f);
  EXPECT_EQ(scores[2], 0.0f);
  EXPECT_EQ(scores[3], 7.0f);

  std::vector<float> untouched{2.4f, -2.4f};
  // A penalty of 1.0 or an empty history must leave the scores exactly as they were.
  CoherePipeline::applyRepetitionPenalty(untouched, {0, 1}, 1.0f);
  CoherePipeline::applyRepetitionPenalty(untouched, {}, 1.2f);
  EXPECT_EQ(untouched, (std::vector<float>{2.4f, -2.4f}));
}

// The key is the last n-1 history tokens, and every token that followed an earlier occurrence of
// the key is banned. With {5,6,7,5,6} and n = 3 the key {5,6} was followed by 7. With n = 1 the
// key is empty, so every history token is banned. An n of 0, or one too large for a repeat, bans
// nothing.
TEST(CohereDecodingTest, NoRepeatNgramBansWhatFollowedTheKey) {
  struct Case {
    std::vector<std::int64_t> history;
    std::int64_t n;
    std::set<std::int64_t> banned;
  };
  // {4,40,4} with n = 2 would ban 40, but the ten scores have no index 40, so nothing changes.
  const Case cases[] = {
      {{5, 6, 7, 5, 6}, 3, {7}},       {{5, 6, 7, 5, 6}, 2, {7}}, {{5, 6, 7, 5, 6}, 1, {5, 6, 7}},
      {{5, 6, 7, 5, 6}, 0, {}},        {{5, 6, 7, 5, 6}, 7, {}},  {{5, 6, 7, 5, 6}, 6, {}},
      {{1, 1, 1}, 2, {1}},             {{}, 1, {}},               {{4, 40, 4}, 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<float> scores(10, 1.0f);
    CoherePipeline::applyNoRepeatNgram(scores, c.history, c.n);
    for (std::int64_t id = 0; id < 10; ++id) {
      // A ban sets the score to -1e9 rather than removing the id.
      EXPECT_EQ(scores[static_cast<std::size_t>(id)], c.banned.contains(id) ? -1e9f : 1.0f) << "n " << c.n << " id " << id;
    }
  }
}

TEST(CohereDecodingTest, ScoresReadThroughStridesAndElementTypes) {
  // A [2, 2] float16 view with a padded row: strides (3, 1).
  std::vector<std::uint16_t> storage{platform::Float16::fromFloat(1.5f), platform::Float16::fromFloat(-2.0f), 0xFFFF,
                                     platform::Float16::fromFloat(65504.0f), 0x0001, 0xFFFF};
  // Row stride 3 over two columns means the third and sixth stored values are padding, and the
  // reader must skip them.
  const MLMultiArray half(storage.data(), {2, 2}, MLMultiArrayDataType::float16, {3, 1}, nullptr);
  const auto scores = CoherePipeline::copyLogitsFloat32(half);
  ASSERT_EQ(scores.size(), 4u);
  EXPECT_EQ(scores[0], 1.5f);
  EXPECT_EQ(scores[1], -2.0f);
  EXPECT_EQ(scores[2], 65504.0f);
  EXPECT_EQ(scores[3], std::ldexp(1.0f, -24));  // the smallest subnormal

  auto integers = MLMultiArray::make({3}, MLMultiArrayDataType::int32);
  integers->setValue(1, -7);
  // Integer logits are converted too: the untouched entries read as 0 and the set one as -7.
  EXPECT_EQ(CoherePipeline::copyLogitsFloat32(*integers), (std::vector<float>{0, -7, 0}));

  auto values = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float64);
  for (std::int64_t i = 0; i < 6; ++i) values->setValue(i, 1.0 + i);
  // zeroFill must clear every element whatever its element type, here all six float64 values set
  // to 1..6 just above.
  CoherePipeline::zeroFill(*values);
  EXPECT_EQ(cohereMaskValues(*values), std::vector<float>(6, 0.0f));
}

}  // namespace
}  // namespace quenvox
