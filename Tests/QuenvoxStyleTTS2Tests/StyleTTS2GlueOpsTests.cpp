// The numeric pieces between the StyleTTS2 stages: errors and constants, style blending,
// duration rounding, alignment and projections, the frame shift, the seeded noise source,
// the sigma schedule and the model-array conversions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace styletts2glueopstests {

using testsupport::expectError;
namespace Glue = StyleTTS2GlueOps;
namespace Arrays = StyleTTS2MultiArray;
using Kind = StyleTTS2Error::Kind;

// Every error factory's message is pinned word for word, so any change to its wording must change
// this table. The static_assert fails at compile time if the phoneme chunk limit moves off 255.
TEST(StyleTTS2ErrorTest, DescriptionsOfEveryCase) {
  const struct {
    StyleTTS2Error error;
    const char* text;
  } cases[] = {
      {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
      {StyleTTS2Error::corruptedModel("a.mlmodelc", "bad"), "StyleTTS2 model appears corrupted: a.mlmodelc (bad)"},
      {StyleTTS2Error::downloadFailed("x"), "StyleTTS2 download failed: x"},
      {StyleTTS2Error::unsupportedReferenceAudio("y"), "StyleTTS2 reference audio could not be loaded: y"},
      {StyleTTS2Error::textTooLong(300, 256), "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
      {StyleTTS2Error::noBucketAvailable(257), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256)."},
      {StyleTTS2Error::phonemizationFailed("z"), "StyleTTS2 phonemization failed: z"},
      {StyleTTS2Error::inferenceFailed("bert", "boom"), "StyleTTS2 bert inference failed: boom"},
      {StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 64]", "[1, 512, 63]"),
       "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 512, 63]"},
      {StyleTTS2Error::notInitialized(), "StyleTTS2 manager has not been initialized. Call initialize() first."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.localizedDescription(), c.text);
  static_assert(StyleTTS2Constants::maxPhonemeChunkChars == 255);
}

// The test pins blendStyle down as two separate mixes. The first 128 values are alpha·predicted +
// (1−alpha)·reference, and the last 128 use beta the same way. Weight 0 gives the reference half
// and weight 1 gives the predicted half.
TEST(StyleTTS2GlueOpsTest, BlendStyleWeighsEachHalf) {
  std::vector<float> predicted(256), reference(256);
  for (int i = 0; i < 256; ++i) {
    predicted[static_cast<std::size_t>(i)] = static_cast<float>(i);
    reference[static_cast<std::size_t>(i)] = static_cast<float>(-i);
  }
  const auto refOnly = Glue::blendStyle(predicted, reference, 0.0f, 0.0f);
  const auto predOnly = Glue::blendStyle(predicted, reference, 1.0f, 1.0f);
  // For i = 10: ref128 = 0.25·10 + 0.75·(−10) = −5. s128 = 0.5·138 + 0.5·(−138) = 0, because the
  // two inputs are exact opposites; that is why every mixed s128 value is expected to be zero.
  const auto mixed = Glue::blendStyle(predicted, reference, 0.25f, 0.5f);
  for (std::size_t i = 0; i < 128; ++i) {
    EXPECT_EQ(refOnly.ref128[i], reference[i]);
    EXPECT_EQ(refOnly.s128[i], reference[128 + i]);
    EXPECT_EQ(predOnly.ref128[i], predicted[i]);
    EXPECT_EQ(predOnly.s128[i], predicted[128 + i]);
    EXPECT_FLOAT_EQ(mixed.ref128[i], 0.25f * predicted[i] + 0.75f * reference[i]);
    EXPECT_FLOAT_EQ(mixed.s128[i], 0.0f);
  }
  // A style vector one short of 256 values is refused as a shape error rather than blended with
  // missing values.
  EXPECT_EQ(expectError<StyleTTS2Error>([&] { Glue::blendStyle(std::vector<float>(255), reference, 0, 0); },
                                        &StyleTTS2Error::kind),
            Kind::invalidTensorShape);
}

// The cases show how a token's frame count is made. The sigmoid of each bin is summed, the sum is
// rounded half away from zero, and the result is raised to at least 1. For example, 0.5 + 0.5 +
// 0.5 = 1.5 rounds to 2, and an all −inf row sums to 0 but still gets 1 frame.
TEST(StyleTTS2GlueOpsTest, RoundDurationsHalvesAwayFromZeroAndAtLeastOne) {
  // Five bins per token: a logit of 0 adds exactly 0.5, -inf nothing and +inf exactly 1.
  constexpr float inf = std::numeric_limits<float>::infinity();
  const auto logit = [](float p) { return std::log(p / (1 - p)); };
  const struct {
    std::vector<float> bins;
    std::int64_t frames;
  } cases[] = {
      {{0, 0, 0, -inf, -inf}, 2},             // 1.5
      {{0, 0, 0, 0, 0}, 3},                   // 2.5
      {{logit(0.4f), -inf, -inf, -inf, -inf}, 1},  // 0.4
      {{inf, logit(0.49f), -inf, -inf, -inf}, 1},  // 1.49
      {{-inf, -inf, -inf, -inf, -inf}, 1},    // 0
      {{inf, inf, inf, inf, logit(0.9f)}, 5},  // 4.9
  };
  // The logits are [1, tokens, bins], here six tokens of five bins each, written row-major so
  // token i's bin j sits at flat index 5·i + j.
  platform::MLMultiArray logits({1, 6, 5}, platform::MLMultiArrayDataType::float32);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (std::size_t j = 0; j < 5; ++j) logits.setValue(static_cast<std::int64_t>(5 * i + j), cases[i].bins[j]);
  }
  const auto durations = Glue::roundDurations(logits);
  ASSERT_EQ(durations.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(durations[i], cases[i].frames) << i;

  // Any element type and any strides are read through the array's own indexing.
  std::vector<std::uint16_t> halves{platform::Float16::fromFloat(40.0f), 0, platform::Float16::fromFloat(40.0f)};
  // With strides {3, 2, 1}, token 1 is read from element 2 of the storage, which also holds 40,
  // and the 0 at element 1 is skipped. Each sum is about 1, so both tokens get one frame.
  platform::MLMultiArray strided(halves.data(), {1, 2, 1}, platform::MLMultiArrayDataType::float16, {3, 2, 1}, nullptr);
  EXPECT_EQ(Glue::roundDurations(strided), (std::vector<std::int64_t>{1, 1}));
  // Zero tokens is not an error: the result is just empty.
  EXPECT_TRUE(Glue::roundDurations(platform::MLMultiArray({1, 0, 5}, platform::MLMultiArrayDataType::float32)).empty());
}

// Only rank 3 with a leading 1 is accepted, and the message shows the shape that was actually
// received. A NaN logit counts as a failed inference, not a shape problem.
TEST(StyleTTS2GlueOpsTest, RoundDurationsRefusesOtherRanksAndNonFiniteLogits) {
  const auto error = expectError<StyleTTS2Error>(
      [] { Glue::roundDurations(platform::MLMultiArray({3, 2}, platform::MLMultiArrayDataType::float32)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [3, 2]");
  platform::MLMultiArray logits({1, 2, 1}, platform::MLMultiArrayDataType::float32);
  logits.setValue(1, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(expectError<StyleTTS2Error>([&] { Glue::roundDurations(logits); }, &StyleTTS2Error::kind), Kind::inferenceFailed);
}

// The matrix is tokens × totalFrames, row-major, and each token's row holds ones over its own run
// of frames. For durations {2, 1, 3}, row 0 covers frames 0–1, row 1 covers frame 2, and row 2
// covers frames 3–5. A zero duration leaves an all-zero row, and a negative duration is refused.
TEST(StyleTTS2GlueOpsTest, AlignmentGivesEachTokenItsFrames) {
  const std::vector<std::int64_t> durations{2, 1, 3};
  const auto alignment = Glue::buildAlignmentMatrix(durations);
  EXPECT_EQ(alignment.totalFrames, 6);
  EXPECT_EQ(alignment.matrix, (std::vector<float>{1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
  const std::vector<std::int64_t> withZero{0, 2};
  EXPECT_EQ(Glue::buildAlignmentMatrix(withZero).matrix, (std::vector<float>{0, 0, 1, 1}));
  const std::vector<std::int64_t> negative{2, -1};
  EXPECT_EQ(expectError<StyleTTS2Error>([&] { Glue::buildAlignmentMatrix(negative); }, &StyleTTS2Error::kind),
            Kind::invalidTensorShape);

  // Features [2 channels x 3 tokens] projected: every frame takes its token's column.
  const std::vector<float> features{1, 2, 3, 10, 20, 30};
  // [channels × tokens] times [tokens × frames] gives [channels × frames]. Channel 0 at frame 4
  // belongs to token 2, so it takes features[0][2] = 3. Claiming 3 channels over 6 values does not
  // match the 3 tokens and is refused.
  EXPECT_EQ(Glue::matmulAligned(features, 2, 3, alignment.matrix, 6),
            (std::vector<float>{1, 1, 2, 3, 3, 3, 10, 10, 20, 30, 30, 30}));
  EXPECT_EQ(expectError<StyleTTS2Error>([&] { Glue::matmulAligned(features, 3, 3, alignment.matrix, 6); },
                                        &StyleTTS2Error::kind),
            Kind::invalidTensorShape);
}

// hifiganShift moves each row right by one place and repeats its first value, so row {4, 5, 6}
// becomes {4, 4, 5}. A row count and column count that disagree with the data size are refused,
// and so is two rows of zero columns. Zero rows of zero columns is accepted and gives an empty
// result.
TEST(StyleTTS2GlueOpsTest, TransposeAndShift) {
  const std::vector<float> matrix{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Glue::transposeLast2D(matrix, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(Glue::hifiganShift(std::vector<float>{1, 2, 3, 4}, 1, 4), (std::vector<float>{1, 1, 2, 3}));
  EXPECT_EQ(Glue::hifiganShift(matrix, 2, 3), (std::vector<float>{1, 1, 2, 4, 4, 5}));
  EXPECT_TRUE(Glue::hifiganShift({}, 0, 0).empty());
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { Glue::transposeLast2D(matrix, 4, 2); }, [&] { Glue::hifiganShift(matrix, 3, 3); },
           [] { Glue::hifiganShift({}, 2, 0); }}) {
    EXPECT_EQ(expectError<StyleTTS2Error>(call, &StyleTTS2Error::kind), Kind::invalidTensorShape);
  }
}

// The SplitMix64 values are fixed reference outputs, so any change to the mixing steps shows up
// here.
TEST(StyleTTS2NoiseSourceTest, SeedRuleAndPublishedGeneratorSteps) {
  // The first outputs of SplitMix64 from state 0 and from 1234567.
  SplitMix64 fromZero(0);
  EXPECT_EQ(fromZero.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(fromZero.next(), 0x6E789E6AA1B965F4ULL);
  SplitMix64 published(1234567);
  EXPECT_EQ(published.next(), 6457827717110365317ULL);
  EXPECT_EQ(published.next(), 3203168211198807973ULL);

  // Seed 0 gives the same stream as the replacement seed, while seed 1 gives a different one.
  StyleTTS2NoiseSource zero(0), replacement(0xDEADBEEFCAFEBABEULL), again(0), other(1);
  const auto values = zero.nextGaussianArray(64);
  EXPECT_EQ(values, replacement.nextGaussianArray(64));
  EXPECT_NE(values, other.nextGaussianArray(64));
  // Each value costs two draws: the 33rd value of a fresh source is the first after 64 steps.
  StyleTTS2NoiseSource skipped(0);
  // The generator is reached directly as a public member, so these 64 raw draws advance the same
  // state that nextGaussian reads.
  for (int i = 0; i < 64; ++i) skipped.generator.next();
  EXPECT_EQ(skipped.nextGaussian(), values[32]);
  // Box-Muller cosine branch of the first two uniforms, computed in double.
  SplitMix64 raw(0xDEADBEEFCAFEBABEULL);
  const double u1 = raw.nextDouble(), u2 = raw.nextDouble();
  // A fresh seed-0 source gives exactly the cosine Box–Muller value of the replacement seed's
  // first two uniforms, computed in double and then narrowed to float. This means seed 0 is
  // swapped before the generator is seeded.
  EXPECT_EQ(again.nextGaussian(), static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2)));
  EXPECT_TRUE(StyleTTS2NoiseSource(5).nextGaussianArray(0).empty());
}

// The schedule has 5 noise levels plus a final 0. It runs from 3.0 down to 0.0001 with exponent 9.
// Worked example: 3^(1/9) ≈ 1.1298 and 0.0001^(1/9) ≈ 0.3594. Step 1 is 1.1298 + 0.25·(0.3594 −
// 1.1298) ≈ 0.9372, and 0.9372^9 ≈ 0.5579.
TEST(StyleTTS2DiffusionScheduleTest, KarrasSigmasOfTheExport) {
  const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(5, 0.0001, 3.0, 9.0);
  const double expected[] = {3.0, 0.55791, 0.070362, 0.0047578, 0.0001, 0.0};
  ASSERT_EQ(sigmas.size(), 6u);
  // The tolerance is relative plus a tiny absolute term, so the trailing 0.0 must come out as zero
  // rather than merely small.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(sigmas[i], expected[i], expected[i] * 1e-4 + 1e-12) << i;
  // A one-step schedule is refused with std::invalid_argument, not with a StyleTTS2Error.
  EXPECT_TRUE(expectError<std::invalid_argument>([] { StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.1, 1, 9); }));
}

// makeFloat32 and makeInt32 require the value count to equal the product of the shape. An empty
// shape means a single element, so one value fits it and six do not.
TEST(StyleTTS2MultiArrayTest, MakeChecksCountsAndExtractWidensEveryType) {
  const std::vector<float> six{1, 2, 3, 4, 5, 6};
  const auto array = Arrays::makeFloat32(six, {2, 3});
  EXPECT_EQ(Arrays::shape(*array), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(Arrays::extractFloats(*array), six);
  EXPECT_EQ(Arrays::extractFloats(*Arrays::makeFloat32(std::vector<float>{7}, {})), (std::vector<float>{7}));
  EXPECT_EQ(expectError<StyleTTS2Error>([&] { Arrays::makeFloat32(six, {}); }, &StyleTTS2Error::kind), Kind::invalidTensorShape);
  EXPECT_EQ(expectError<StyleTTS2Error>([&] { Arrays::makeInt32(std::vector<std::int32_t>{1, 2}, {3}); }, &StyleTTS2Error::kind),
            Kind::invalidTensorShape);
  EXPECT_EQ(Arrays::extractFloats(*Arrays::makeInt32(std::vector<std::int32_t>{-3, 9}, {1, 2})), (std::vector<float>{-3, 9}));

  for (const auto type : {platform::MLMultiArrayDataType::float16, platform::MLMultiArrayDataType::float64}) {
    platform::MLMultiArray other({3}, type);
    for (int i = 0; i < 3; ++i) other.setValue(i, 0.5 * i);
    // The values 0, 0.5 and 1 are exact in half precision, so the float16 case can be compared
    // exactly after widening.
    EXPECT_EQ(Arrays::extractFloats(other), (std::vector<float>{0, 0.5f, 1}));
  }
  // A padded layout is read through its strides, not as contiguous storage.
  std::vector<float> storage{1, 2, -1, 3, 4, -1};
  // Strides {3, 1} make each row start three elements apart, so the −1 padding values are never
  // read.
  platform::MLMultiArray padded(storage.data(), {2, 2}, platform::MLMultiArrayDataType::float32, {3, 1}, nullptr);
  EXPECT_EQ(Arrays::extractFloats(padded), (std::vector<float>{1, 2, 3, 4}));
}

}  // namespace styletts2glueopstests
}  // namespace quenvox
