/*
 * Tests the top-k sampler, then the synthesizer over the model doubles with the hub forced
 * offline. Sampler cases pin slot order, token exclusion, k clamping, NaN handling and how far the
 * generator advances. Synthesizer cases check the prompt given to the prefill, the decode tokens
 * and positions, state seeding, the codec limit, stopping rules, seed determinism, rejection of
 * mismatched states, and float reading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "NeuTtsModelDoubles.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsError.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsModels.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsTopKSampler.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::NeuTtsSynthesisError;
using quenvox::NeuTtsSynthesizer;
using quenvox::NeuTtsTopKSampler;
using quenvox::SplitMix64;
using testsupport::expectError;
using Ids = std::vector<std::int32_t>;
const float samplerNaN = std::numeric_limits<float>::quiet_NaN();

TEST(NeuTtsSamplerTest, DrawsInSlotOrderWithTheSeededGenerator) {
  // Two equal top scores at a near-zero temperature weigh 0.5 each: r <= 0.5 takes the earlier
  // slot, which is id 3 (it replaced id 0 in slot 0), not the lower id.
  const std::vector<float> tied{0, 5, 1, 5};
  // probe yields the same first float the sampler will draw, so the expected id follows from the
  // generator rather than a fixed value.
  SplitMix64 probe(0);
  const float r = probe.nextFloat();
  SplitMix64 rng(0);
  NeuTtsTopKSampler sampler(2);
  EXPECT_EQ(sampler.sample(tied, 0.0f, std::nullopt, rng), r <= 0.5f ? 3 : 1);
  // The sampler consumed exactly one float, the same as probe.
  EXPECT_EQ(rng, probe);

  // The excluded token never wins, even with the top score.
  SplitMix64 other(9);
  // With id 1 barred, the best left is id 2 (score 3).
  EXPECT_EQ(NeuTtsTopKSampler(1).sample(std::vector<float>{1, 9, 3}, 1.0f, 1, other), 2);

  // k is clamped to 1...V: k 0 draws the best, k beyond V works over every score.
  SplitMix64 g(4);
  // k 0 becomes 1, so only the top score (id 1) can be drawn.
  EXPECT_EQ(NeuTtsTopKSampler(0).sample(std::vector<float>{1, 9, 3}, 1e-7f, std::nullopt, g), 1);
  // k 10 covers all three scores, and 40 dominates at temperature 1.
  EXPECT_EQ(NeuTtsTopKSampler(10).sample(std::vector<float>{1, 40, 3}, 1.0f, std::nullopt, g), 1);

  // NaN scores never enter; with nothing usable the draw fails instead of returning -1.
  SplitMix64 nan(1);
  // Only id 1 has a usable score.
  EXPECT_EQ(NeuTtsTopKSampler(3).sample(std::vector<float>{samplerNaN, 2, samplerNaN}, 1.0f, std::nullopt, nan), 1);
  EXPECT_EQ(expectError<NeuTtsSynthesisError>([&] {
              NeuTtsTopKSampler(3).sample(std::vector<float>{samplerNaN, samplerNaN}, 1.0f, std::nullopt, nan);
            }),
            NeuTtsSynthesisError::noUsableScores());
  // The only score is excluded, so nothing is left to draw.
  EXPECT_EQ(expectError<NeuTtsSynthesisError>([&] { NeuTtsTopKSampler(3).sample(std::vector<float>{4}, 1.0f, 0, nan); }),
            NeuTtsSynthesisError::noUsableScores());

  // Weights that sum to NaN return slot 0 and leave the generator where it was.
  SplitMix64 still(5);
  const auto before = still;
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(NeuTtsTopKSampler(2).sample(std::vector<float>{inf, inf}, 1.0f, std::nullopt, still), 0);
  EXPECT_EQ(still, before);
}

class NeuTtsSynthesizerTest : public ::testing::Test {
 protected:
  NeuTtsSynthesizerTest() {
    script->logitsAt = [](int step) {
      // Steps 0 to 4 favour codes 0 to 4, and step 5 favours the end token.
      return neuttstest::favouring(step < 5 ? neuttstest::speech0 + step : neuttstest::speechEnd);
    };
    // Models go under root/neutts-2e; load takes the root itself.
    neuttstest::writeModelFolder(root.path() / "neutts-2e", script);
  }
  NeuTtsSynthesizer synthesizer() {
    return NeuTtsSynthesizer(quenvox::NeuTtsModels::load(root.path(), nullptr, neuttstest::smallConfig()));
  }

  std::shared_ptr<neuttstest::Script> script = std::make_shared<neuttstest::Script>();
  testsupport::TemporaryDirectory root;
  // Forces offline mode for each test and restores the previous value afterwards.
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> offline{quenvox::ModelHub::offlineMode,
                                                                       quenvox::ModelHub::setOfflineMode, true};
};

TEST_F(NeuTtsSynthesizerTest, PrefillsSeedsDecodesAndRunsTheCodec) {
  const auto result = synthesizer().synthesize("yo", "emily", "neutral", 1.0f, 50, 7);
  // Prompt: start, "Hi." + " yo", end, speech start, the sample's three codes.
  const Ids prompt{neuttstest::textStart, 'H', 'i', '.', ' ', 'y', 'o', neuttstest::textEnd, neuttstest::speechStart,
                   neuttstest::speech0 + 1, neuttstest::speech0 + 2, neuttstest::speech0 + 3};
  EXPECT_EQ(script->prompt, prompt);
  // Each decode call gets the previously drawn token. The end token drawn at step 5 is never fed
  // back.
  EXPECT_EQ(script->tokens, (Ids{neuttstest::speech0, neuttstest::speech0 + 1, neuttstest::speech0 + 2,
                                 neuttstest::speech0 + 3, neuttstest::speech0 + 4}));
  // Positions start at the prompt length of 12 and rise by one per call.
  EXPECT_EQ(script->positions, (Ids{12, 13, 14, 15, 16}));
  EXPECT_EQ(script->unseededStates, 0);
  EXPECT_EQ(script->codes, (Ids{0, 1, 2, 3, 4}));
  EXPECT_EQ(result.codeCount, 5);
  // Five codes plus the end token make six generated tokens.
  EXPECT_EQ(result.generatedTokenCount, 6);
  EXPECT_EQ(result.samples.size(), 5u * 480u);
}

TEST_F(NeuTtsSynthesizerTest, HandsTheCodecNoMoreThanItsLimit) {
  auto config = neuttstest::smallConfig();
  // The codec is capped at 3 codes, while codeCount still reports all 5 generated.
  config.maxCodecCodes = 3;
  const auto result = NeuTtsSynthesizer(quenvox::NeuTtsModels::load(root.path(), nullptr, config))
                          .synthesize("yo", "emily", "neutral", 1.0f, 50, 7);
  EXPECT_EQ(result.codeCount, 5);
  EXPECT_EQ(script->codes, (Ids{0, 1, 2}));
  EXPECT_EQ(result.samples.size(), 3u * 480u);
}

TEST_F(NeuTtsSynthesizerTest, BarsTheEndTokenAndStopsAtThePositionLimit) {
  // The end token leads from the start, yet the first three draws may not take it.
  script->logitsAt = [](int step) {
    auto scores = neuttstest::favouring(neuttstest::speechEnd);
    scores[static_cast<std::size_t>(neuttstest::speech0 + 9)] = 20.0f + static_cast<float>(step);
    return scores;
  };
  auto result = synthesizer().synthesize("yo", "emily", "neutral", 0.0f, 5, 1);
  EXPECT_EQ(result.generatedTokenCount, 4);
  EXPECT_EQ(result.codeCount, 3);

  // Never an end token: the loop stops at position 63 with the codes so far.
  script->logitsAt = [](int) { return neuttstest::favouring(neuttstest::speech0 + 1); };
  result = synthesizer().synthesize("yo", "emily", "neutral", 0.0f, 5, 1);
  // No end token is ever drawn. The last decode call runs at position 62, and 51 tokens (63 - 12)
  // are generated.
  EXPECT_EQ(result.generatedTokenCount, 63 - 12);
  EXPECT_EQ(script->positions.back(), 62);

  // Only text tokens: nothing for the codec.
  script->logitsAt = [](int step) { return neuttstest::favouring(step < 4 ? 'a' : neuttstest::speechEnd); };
  EXPECT_EQ(expectError<NeuTtsSynthesisError>([&] { synthesizer().synthesize("yo", "emily", "neutral", 0.0f, 5, 1); }),
            NeuTtsSynthesisError::noSpeechGenerated());
  // Speaker names are case-sensitive.
  EXPECT_EQ(expectError<quenvox::NeuTtsPromptError>([&] { synthesizer().synthesize("yo", "Emily", "neutral", 0.0f, 5, 1); }),
            quenvox::NeuTtsPromptError::unknownSpeaker("Emily"));
}

TEST_F(NeuTtsSynthesizerTest, EqualSeedsGiveEqualTokens) {
  script->logitsAt = [](int step) {
    std::vector<float> scores(neuttstest::vocabularySize, 0.0f);
    for (int c = 0; c < 64; ++c) scores[static_cast<std::size_t>(neuttstest::speech0 + c)] = 1.0f;
    // All 64 codes weigh the same until step 9, so the codes drawn depend only on the seed.
    if (step > 8) scores[neuttstest::speechEnd] = 40.0f;
    return scores;
  };
  const auto first = synthesizer().synthesize("yo", "paul", "happy", 1.0f, 50, 0);
  const auto firstCodes = script->codes;
  const auto second = synthesizer().synthesize("yo", "paul", "happy", 1.0f, 50, 0);
  EXPECT_EQ(script->codes, firstCodes);
  EXPECT_EQ(first.samples, second.samples);
  synthesizer().synthesize("yo", "paul", "happy", 1.0f, 50, 99);
  // Seed 99 draws different codes than seed 0 under this script.
  EXPECT_NE(script->codes, firstCodes);
}

TEST_F(NeuTtsSynthesizerTest, RefusesStatesAndCachesItCannotSeed) {
  const auto folder = root.path() / "neutts-2e";
  using testsupport::arrayFeature;
  using platform::MLMultiArrayDataType;
  const auto decodeInputs = std::vector{arrayFeature("input_ids", {1, 1}, MLMultiArrayDataType::int32),
                                        arrayFeature("cur_len", {1}, MLMultiArrayDataType::int32)};
  const auto decodeOutputs = std::vector{arrayFeature("logits", {1, neuttstest::vocabularySize})};
  // Returns nothing; each case must fail before any decode call.
  const auto never = [](const platform::FunctionModelCall&) { return std::map<std::string, platform::MLFeatureValue>{}; };
  struct Case {
    std::vector<platform::MLFeatureDescription> states;
    std::string name;
  };
  // In turn: kv_k_0 is float32 rather than float16, kv_k_1 has a context of 32 rather than 64, and
  // kv_k_1 is missing. Each error names that state.
  const std::vector<Case> cases{
      {{arrayFeature("kv_k_0", {1, 1, 64, 4}, MLMultiArrayDataType::float32), arrayFeature("kv_v_0", {1, 1, 64, 4}, MLMultiArrayDataType::float16),
        arrayFeature("kv_k_1", {1, 1, 64, 4}, MLMultiArrayDataType::float16), arrayFeature("kv_v_1", {1, 1, 64, 4}, MLMultiArrayDataType::float16)},
       "kv_k_0"},
      {{arrayFeature("kv_k_0", {1, 1, 64, 4}, MLMultiArrayDataType::float16), arrayFeature("kv_v_0", {1, 1, 64, 4}, MLMultiArrayDataType::float16),
        arrayFeature("kv_k_1", {1, 1, 32, 4}, MLMultiArrayDataType::float16), arrayFeature("kv_v_1", {1, 1, 64, 4}, MLMultiArrayDataType::float16)},
       "kv_k_1"},
      {{arrayFeature("kv_k_0", {1, 1, 64, 4}, MLMultiArrayDataType::float16), arrayFeature("kv_v_0", {1, 1, 64, 4}, MLMultiArrayDataType::float16)},
       "kv_k_1"},
  };
  for (const auto& c : cases) {
    testsupport::writeBundle(folder, "LM-Decode-M2048-fp16-stateful.mlmodelc", decodeInputs, decodeOutputs, never, {}, c.states);
    EXPECT_EQ(expectError<NeuTtsSynthesisError>([&] { synthesizer().synthesize("yo", "emily", "neutral", 1.0f, 5, 1); }),
              NeuTtsSynthesisError::invalidState(c.name));
  }
  // A prefill whose caches are smaller than the geometry says.
  auto small = neuttstest::smallConfig();
  // Three layers expect 3 × block cache values, but the prefill double emits only 2 × block.
  small.layerCount = 3;
  EXPECT_EQ(expectError<NeuTtsSynthesisError>([&] {
              NeuTtsSynthesizer(quenvox::NeuTtsModels::load(root.path(), nullptr, small)).synthesize("yo", "emily", "neutral", 1.0f, 5, 1);
            }, &NeuTtsSynthesisError::kind),
            NeuTtsSynthesisError::Kind::invalidState);
}

TEST(NeuTtsFloatBufferTest, ReadsHalfAndSingleFloatsOnly) {
  std::vector<float> values;
  auto half = platform::MLMultiArray::make({2}, platform::MLMultiArrayDataType::float16);
  half->setValue(1, 1.5);
  // Element 0 was never set, so it reads as 0 from the float16 array.
  NeuTtsSynthesizer::floatBuffer(*half, values);
  EXPECT_EQ(values, (std::vector<float>{0.0f, 1.5f}));
  auto integers = platform::MLMultiArray::make({2}, platform::MLMultiArrayDataType::int32);
  const auto error = expectError<NeuTtsSynthesisError>([&] { NeuTtsSynthesizer::floatBuffer(*integers, values); });
  ASSERT_TRUE(error);
  // Int32 arrays are rejected; the message carries the data type's number.
  EXPECT_EQ(error->localizedDescription(), "Model output 'unexpected dataType 131104' missing or has unexpected type");
}

}  // namespace
