/*
 * Tests three pieces of the synthesis pipeline: the SplitMix64 generator,
 * ChatterboxSynthesizer::sample and ChatterboxMLSupport's array helpers. For SplitMix64 they check
 * its fixed sequence, its conversions and its Gaussian draw. For sample they check that the
 * repetition penalty, temperature, min-p and top-p act in turn and that one uniform value picks
 * the id. The sampler tests read the final probabilities back from the logits vector the call
 * rewrites in place. For the helpers, floatBuffer must read float16 and padded float32 arrays
 * row-major, and seedState must copy per-layer caches into float16 state arrays, refusing any
 * layout it cannot fill.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "Support/ExpectError.hpp"
#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Platform/NeuralRuntime/MLState.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "Quenvox/TTS/SplitMix64.hpp"

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using quenvox::ChatterboxError;
using quenvox::ChatterboxSynthesizer;
using quenvox::SplitMix64;
using testsupport::expectError;

TEST(SplitMix64, PublishedSequenceAndConversions) {
  SplitMix64 rng(0);
  // Seed 0 must give these three outputs in this order.
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(rng.next(), 0x06C45D188009454FULL);
  // nextDouble and nextFloat on a fresh seed 0 are the same draw, the float being the double
  // narrowed.
  EXPECT_EQ(SplitMix64(0).nextDouble(), 0.8833108082136426);
  EXPECT_EQ(SplitMix64(0).nextFloat(), static_cast<float>(0.8833108082136426));

  SplitMix64 a(42), b(42);
  // Equal seeds give equal streams, and the first outputs of seeds 1 and 2 differ.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.next(), b.next());
  EXPECT_NE(SplitMix64(1).next(), SplitMix64(2).next());
}

TEST(SplitMix64, GaussianTakesTwoDrawsCosineBranch) {
  SplitMix64 rng(7);
  SplitMix64 reference(7);
  const double u1 = reference.nextDouble();
  const double u2 = reference.nextDouble();
  // The expected value is the cosine branch of Box–Muller built from two fresh uniforms, where
  // 6.283185307179586 is 2π.
  const float expected = static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2));
  EXPECT_EQ(rng.nextGaussian(), expected);
  // Equal states after the draw mean nextGaussian consumes exactly two draws and keeps no second
  // value for later.
  EXPECT_EQ(rng.state, reference.state);

  // Over many draws the values look standard normal.
  SplitMix64 many(3);
  double sum = 0, squares = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double value = many.nextGaussian();
    sum += value;
    squares += value * value;
  }
  // With 20,000 draws, the mean must lie within 0.03 of 0 and the mean square within 0.05 of 1.
  EXPECT_NEAR(sum / n, 0.0, 0.03);
  EXPECT_NEAR(squares / n, 1.0, 0.05);
}

std::vector<float> samplingSoftmax(const std::vector<float>& logits) {
  std::vector<float> p(logits.size());
  // Subtracting the largest logit keeps every exponent at zero or below, so exp cannot overflow.
  float largest = -INFINITY;
  for (const auto value : logits) largest = std::max(largest, value);
  float sum = 0;
  for (std::size_t i = 0; i < p.size(); ++i) sum += p[i] = std::exp(logits[i] - largest);
  for (auto& value : p) value /= sum;
  return p;
}

std::vector<float> samplingLogs(const std::vector<float>& probabilities) {
  std::vector<float> logits;
  // Logs of probabilities that sum to 1 soften back to those same probabilities, so a case can
  // state its input as probabilities.
  for (const auto p : probabilities) logits.push_back(std::log(p));
  return logits;
}

TEST(ChatterboxSampler, StepsInOrder) {
  const struct {
    std::string name;
    std::vector<float> logits;
    std::vector<std::int32_t> generated;
    float temperature, penalty, minP, topP;
    std::vector<float> probabilities;
  } cases[] = {
      // 3 -> 1.5, -3 -> -6, 0 stays; id 0 listed twice is penalised once.
      {"repetition penalty", {3, -3, 0, 1}, {0, 1, 2, 0}, 1, 2, 0, 1, samplingSoftmax({1.5f, -6, 0, 1})},
      {"penalty 1 leaves the logits", {3, -3, 0, 1}, {0, 1}, 1, 1, 0, 1, samplingSoftmax({3, -3, 0, 1})},
      {"temperature scales", {1, 2, 3}, {}, 0.5f, 1, 0, 1, samplingSoftmax({2, 4, 6})},
      {"temperature 0 is nearly greedy", {1.0f, 1.001f, 0.5f}, {}, 0, 1, 0, 1, {0, 1, 0}},
      {"min-p drops below 5 % of the best", samplingLogs({0.6f, 0.37f, 0.02f, 0.01f}), {}, 1, 1, 0.05f, 1,
       {0.6f / 0.97f, 0.37f / 0.97f, 0, 0}},
      {"min-p 0 keeps all", samplingLogs({0.6f, 0.37f, 0.02f, 0.01f}), {}, 1, 1, 0, 1, {0.6f, 0.37f, 0.02f, 0.01f}},
      {"top-p visits equal probabilities in index order", samplingLogs({0.3f, 0.3f, 0.4f}), {}, 1, 1, 0, 0.5f,
       {0.3f / 0.7f, 0, 0.4f / 0.7f}},
      {"top-p keeps the index that reaches the cut", samplingLogs({0.1f, 0.6f, 0.3f}), {}, 1, 1, 0, 0.6f,
       {0, 1, 0}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto logits = test.logits;
    SplitMix64 rng(0);
    // Worked cases: min-p 0.05 against a best of 0.6 keeps values of 0.03 and above, dropping 0.02
    // and 0.01 and scaling the rest by 1 / 0.97. With top-p 0.5 over {0.3, 0.3, 0.4}, index 2 is
    // visited first, then index 0, which wins the tie, reaching 0.7, so index 1 is dropped.
    ChatterboxSynthesizer::sample(logits, test.generated, test.temperature, test.penalty, test.minP, test.topP, rng);
    ASSERT_EQ(logits.size(), test.probabilities.size());
    for (std::size_t i = 0; i < logits.size(); ++i) EXPECT_NEAR(logits[i], test.probabilities[i], 1e-5) << i;
    // 0x9E3779B97F4A7C15 is SplitMix64's state increment, so one step of it means exactly one
    // draw, even where a single id is left.
    EXPECT_EQ(rng.state, SplitMix64(0).state + 0x9E3779B97F4A7C15ULL) << "exactly one draw";
  }
}

TEST(ChatterboxSampler, DrawWalksTheProbabilitiesWithOneUniform) {
  // The first uniform of seed 0 is 0.883...: past 0.5 and 0.8, within 0.9.
  const struct {
    std::vector<float> probabilities;
    int expected;
  } cases[] = {
      {{0.5f, 0.5f}, 1},
      {{0.9f, 0.1f}, 0},
      {{0.8f, 0.0f, 0.2f}, 2},
      {{0.0f, 0.0f, 1.0f, 0.0f}, 2},
  };
  // With u = 0.883, {0.5, 0.5} passes 0.5 and stops at 1.0, giving index 1. {0.8, 0, 0.2} passes
  // 0.8 at index 0, stays there through the zero at index 1 and reaches 1.0 at index 2.
  for (const auto& test : cases) {
    auto logits = samplingLogs(test.probabilities);
    SplitMix64 rng(0);
    EXPECT_EQ(ChatterboxSynthesizer::sample(logits, {}, 1, 1, 0, 1, rng), test.expected);
  }
}

TEST(ChatterboxSampler, ForcedStopAlwaysWins) {
  std::vector<std::int32_t> generated{6562, 3, 3, 17};
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    // Every id but 6562 gets -32768 and 6562 gets 32768.
    std::vector<float> logits(8194, -32768.0f);
    logits[6562] = 32768.0f;
    SplitMix64 rng(seed);
    // 6562 is in `generated`, so the penalty of 2 halves its logit to 16384, which still dominates
    // through temperature 0.8, min-p and top-p for all 50 seeds.
    ASSERT_EQ(ChatterboxSynthesizer::sample(logits, generated, 0.8f, 2.0f, 0.05f, 0.9f, rng), 6562);
  }
}

TEST(ChatterboxSampler, GeneratedIdOutsideTheRowIsRefused) {
  std::vector<float> logits{1, 2, 3};
  SplitMix64 rng(0);
  // Id 3 lies outside a three-element row, whose valid indices are 0 to 2.
  const std::vector<std::int32_t> generated{1, 3};
  const auto error = expectError<ChatterboxError>(
      [&] { ChatterboxSynthesizer::sample(logits, generated, 1, 2, 0, 1, rng); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ChatterboxError::Kind::processingFailed);
}

TEST(ChatterboxMLSupport, FloatBufferReadsRowMajorThroughPaddedStrides) {
  // A packed float16 [1, 80, 1000] array.
  auto half = MLMultiArray::make({1, 80, 1000}, MLMultiArrayDataType::float16);
  auto* bits = static_cast<std::uint16_t*>(half->dataPointer());
  // i % 1000 * 0.25 reaches at most 249.75, which float16 holds exactly, so the check below can
  // use exact equality.
  for (int i = 0; i < 80000; ++i) bits[i] = platform::Float16::fromFloat(static_cast<float>(i % 1000) * 0.25f);
  const auto values = quenvox::ChatterboxMLSupport::floatBuffer(*half);
  ASSERT_EQ(values.size(), 80000u);
  for (int i = 0; i < 80000; i += 997) ASSERT_EQ(values[i], static_cast<float>(i % 1000) * 0.25f) << i;

  // A float32 [2, 2, 3] array whose rows are padded to 4 and planes to 10.
  std::vector<float> memory(20, -1.0f);
  for (int plane = 0; plane < 2; ++plane) {
    for (int row = 0; row < 2; ++row) {
      for (int column = 0; column < 3; ++column) memory[plane * 10 + row * 4 + column] = plane * 100 + row * 10 + column;
    }
  }
  // With strides {10, 4, 1}, the cells with -1 fill in row and plane padding and must not appear
  // in the result.
  MLMultiArray padded(memory.data(), {2, 2, 3}, MLMultiArrayDataType::float32, {10, 4, 1}, {});
  EXPECT_EQ(quenvox::ChatterboxMLSupport::floatBuffer(padded),
            (std::vector<float>{0, 1, 2, 10, 11, 12, 100, 101, 102, 110, 111, 112}));
}

TEST(ChatterboxMLSupport, FloatBufferRefusesOtherLayoutsAndTypes) {
  std::vector<float> memory(32);
  // Innermost stride 2 means the elements are not adjacent, and floatBuffer names the strides in
  // its error.
  MLMultiArray strided(memory.data(), {2, 3}, MLMultiArrayDataType::float32, {6, 2}, {});
  EXPECT_EQ(expectError<ChatterboxError>([&] { quenvox::ChatterboxMLSupport::floatBuffer(strided); },
                                         &ChatterboxError::localizedDescription),
            "Chatterbox synthesis failed: innermost stride [6, 2] unsupported");
  // int32 is refused, and the message carries the type's raw code.
  auto integers = MLMultiArray::make({2, 2}, MLMultiArrayDataType::int32);
  EXPECT_EQ(expectError<ChatterboxError>([&] { quenvox::ChatterboxMLSupport::floatBuffer(*integers); },
                                         &ChatterboxError::localizedDescription),
            "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104");
}

// A state of `layers` key and value arrays of float16 [2, 3].
std::map<std::string, std::shared_ptr<MLMultiArray>> samplingStateBuffers(int layers) {
  std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
  for (int i = 0; i < layers; ++i) {
    // Each array is float16 [2, 3], six elements, matching the per-layer count of 6 passed to
    // seedState.
    buffers["kv_k_" + std::to_string(i)] = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float16);
    buffers["kv_v_" + std::to_string(i)] = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float16);
  }
  return buffers;
}

std::shared_ptr<MLMultiArray> samplingCache(int layers, float base) {
  auto cache = MLMultiArray::make({1, layers, 6}, MLMultiArrayDataType::float32);
  auto* values = static_cast<float*>(cache->dataPointer());
  // Element i holds base + 0.5 i; with base 1, layer 1's first element is index 6 and holds 4.0.
  for (int i = 0; i < layers * 6; ++i) values[i] = base + static_cast<float>(i) * 0.5f;
  return cache;
}

TEST(ChatterboxMLSupport, SeedStateWritesEveryLayerAsFloat16) {
  // The last value layer sits in padded caller memory.
  std::vector<std::uint16_t> padded(16, 0xFFFF);
  auto buffers = samplingStateBuffers(2);
  // The rows of this array sit 8 apart in caller memory, so seedState must follow the strides
  // instead of writing six packed values.
  buffers["kv_v_1"] = std::make_shared<MLMultiArray>(padded.data(), std::vector<std::int64_t>{2, 3},
                                                     MLMultiArrayDataType::float16, std::vector<std::int64_t>{8, 1},
                                                     MLMultiArray::Deallocator{});
  platform::MLState state(nullptr, buffers);
  // The key caches start at 1 and the value caches at -100, so a swapped key and value would fail
  // the checks below.
  quenvox::ChatterboxMLSupport::seedState(state, *samplingCache(2, 1), *samplingCache(2, -100), 2, 6);
  for (int layer = 0; layer < 2; ++layer) {
    const auto keys = quenvox::ChatterboxMLSupport::floatBuffer(*state.multiArray("kv_k_" + std::to_string(layer)));
    const auto values = quenvox::ChatterboxMLSupport::floatBuffer(*state.multiArray("kv_v_" + std::to_string(layer)));
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(keys[i], 1 + (layer * 6 + i) * 0.5f);
      EXPECT_EQ(values[i], -100 + (layer * 6 + i) * 0.5f);
    }
  }
  // Index 3 lies between the row written at 0–2 and the one at 8–10.
  EXPECT_EQ(padded[3], 0xFFFF) << "padding untouched";
}

TEST(ChatterboxMLSupport, SeedStateRefusesAStateWithoutMemory) {
  const auto keys = samplingCache(2, 0);
  const auto values = samplingCache(2, 0);
  auto withoutMemory = samplingStateBuffers(2);
  withoutMemory["kv_k_1"] = nullptr;
  auto tooSmall = samplingStateBuffers(2);
  tooSmall["kv_v_0"] = MLMultiArray::make({5}, MLMultiArrayDataType::float16);
  auto wrongType = samplingStateBuffers(2);
  wrongType["kv_k_0"] = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float32);
  // The three states have a missing array, an array of 5 elements for a 6-element layer, and a
  // float32 array where float16 is needed.
  for (auto buffers : {withoutMemory, tooSmall, wrongType}) {
    platform::MLState state(nullptr, buffers);
    EXPECT_EQ(expectError<ChatterboxError>(
                  [&] { quenvox::ChatterboxMLSupport::seedState(state, *keys, *values, 2, 6); }, &ChatterboxError::kind),
              ChatterboxError::Kind::processingFailed);
  }
  // Caches shorter than the layers they are to seed.
  platform::MLState state(nullptr, samplingStateBuffers(3));
  // The caches hold 2 layers of 6 while 3 are asked for, so seedState must refuse before reading
  // past them.
  EXPECT_EQ(expectError<ChatterboxError>(
                [&] { quenvox::ChatterboxMLSupport::seedState(state, *keys, *values, 3, 6); }, &ChatterboxError::kind),
            ChatterboxError::Kind::processingFailed);
}

}  // namespace
