// The LuxTTS synthesizer over doubles of its bundles: the prompt checks and level, the frame
// budget and vocoder buckets, the token-to-frame conditions, four Euler steps with a constant
// velocity, seeded noise, clipping, the limits and their messages, and the model store's
// compute units and lazily loaded vocoders.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "LuxTtsModelDoubles.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace luxttssynthesizertests {

using Kind = LuxTtsError::Kind;
using testsupport::BundleRecorder;
using platform::MLComputeUnits;
using testsupport::expectError;
namespace fs = std::filesystem;

// 25600 samples at 24 kHz give P = 100 mel frames.
std::vector<float> luxPrompt(float amplitude, std::size_t count = 25600) {
  // A sine scaled by sqrt(2) has an RMS near amplitude over many periods, so luxPrompt(0.05f)
  // measures about 0.05 below.
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = amplitude * std::sqrt(2.0f) * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  return samples;
}

// speak passes id 1 for prompt tokens and id 2 for text tokens, so the encoder input shows where
// the two parts meet.
std::vector<std::int64_t> luxIds(std::size_t count, std::int64_t id = 1) { return std::vector<std::int64_t>(count, id); }

class LuxTtsSynthesizerTest : public ::testing::Test {
 protected:
  void SetUp() override { write({}); }
  // Rewrites the bundles in place and builds a new, loaded store, so a different LuxShape takes
  // effect within one test.
  void write(luxttstestsupport::LuxShape shape) {
    luxttstestsupport::writeLuxBundles(folder.path() / "luxtts", "gpu", recorder, shape);
    store = std::make_shared<LuxTtsModelStore>(folder.path(), "gpu");
    store->loadIfNeeded();
  }
  LuxTtsSynthesisResult speak(std::size_t promptTokens, std::size_t textTokens, float speed = 1.0f, std::uint64_t seed = 7,
                              const std::vector<float>& prompt = luxPrompt(0.2f)) {
    // Each call builds a new synthesizer over the shared store, so only the store and recorder
    // carry over between calls.
    return LuxTtsSynthesizer(store).synthesize(luxIds(promptTokens), luxIds(textTokens, 2), prompt, speed, seed);
  }
  std::optional<LuxTtsError> failure(std::size_t promptTokens, std::size_t textTokens, float speed = 1.0f,
                                     const std::vector<float>& prompt = luxPrompt(0.2f)) {
    return expectError<LuxTtsError>([&] { speak(promptTokens, textTokens, speed, 7, prompt); });
  }

  testsupport::TemporaryDirectory folder;
  std::shared_ptr<BundleRecorder> recorder = std::make_shared<BundleRecorder>();
  std::shared_ptr<LuxTtsModelStore> store;
};

TEST_F(LuxTtsSynthesizerTest, FrameBudgetBucketAndConditions) {
  // P = 100 frames over 20 prompt tokens is 5 frames a token, so 10 text tokens give 50 generated
  // frames and 150 features; at speed 2 they give 25.
  const auto result = speak(20, 10);
  EXPECT_EQ(result.promptFrames, 100);
  EXPECT_EQ(result.generatedFrames, 50);
  EXPECT_EQ(result.featuresLength, 150);
  EXPECT_EQ(result.sampleRate, 48000);
  EXPECT_EQ(result.samples.size(), 49u * 512u);
  // 50 generated frames fit the 282 bucket, so only the smaller vocoder runs.
  EXPECT_EQ(recorder->count("Vocoder282"), 1);
  EXPECT_EQ(recorder->count("Vocoder555"), 0);
  EXPECT_EQ(speak(20, 10, 2.0f).generatedFrames, 25);

  const auto encoder = recorder->last("TextEncoder");
  // Positions 0 to 19 hold prompt id 1, 20 to 29 text id 2, and 30 the pad slot with 0; the mask
  // is 0 on real tokens and 1 from the pad slot on.
  EXPECT_EQ(encoder.at("tokens")[0], 1.0f);
  EXPECT_EQ(encoder.at("tokens")[29], 2.0f);
  EXPECT_EQ(encoder.at("tokens")[30], 0.0f);
  EXPECT_EQ(encoder.at("padding_mask")[29], 0.0f);
  EXPECT_EQ(encoder.at("padding_mask")[30], 1.0f);

  // 125 frames over 30 tokens: 4 frames a token, the last 5 frames at the pad slot (row 30,
  // token 0); the prompt's mel times 0.1 up to frame 100.
  const auto decoder = recorder->last("FmDecoder");
  const auto& text = decoder.at("text_condition");
  EXPECT_EQ(text[0], 1.0f);
  EXPECT_EQ(text[79 * 100], 1.0f);
  EXPECT_EQ(text[80 * 100], 2.0f);
  EXPECT_EQ(text[119 * 100], 2.0f);
  EXPECT_EQ(text[120 * 100], 0.0f);
  EXPECT_EQ(decoder.at("padding_mask")[124], 0.0f);
  EXPECT_EQ(decoder.at("padding_mask")[125], 1.0f);
  EXPECT_EQ(decoder.at("guidance_scale")[0], 3.0f);
  const auto mel = LuxTtsMelExtractor().extract(luxPrompt(0.2f));
  const auto& speech = decoder.at("speech_condition");
  EXPECT_FLOAT_EQ(speech[99 * 100 + 7], mel[99][7] * 0.1f);
  // Past the 100 prompt frames the speech condition is zero, leaving the generated frames
  // unconditioned.
  EXPECT_EQ(speech[100 * 100], 0.0f);
}

TEST_F(LuxTtsSynthesizerTest, FourEulerStepsOnTheShiftedGridFromSeededNoise) {
  const std::size_t promptTokens = 20, textTokens = 10;
  speak(promptTokens, textTokens, 1.0f, 0);
  std::vector<float> times;
  // The recorder keeps the decoder's "t" for every call; four calls give exactly four time points.
  for (const auto& t : recorder->times["FmDecoder"]) times.push_back(t[0]);
  EXPECT_EQ(times, (std::vector<float>{0.0f, static_cast<float>(1.0 / 7.0), static_cast<float>(1.0 / 3.0), 0.6f}));

  // With velocity 0.5 everywhere the four steps add 0.5 to the noise; the vocoder hears 10x
  // the generated frames, band-major, the tail at ln(1e-7).
  std::vector<float> noise(150 * 100);
  // Seed 0 stands for this fixed seed, so the test regenerates the same noise: 150 frames of 100
  // bands, frame-major.
  StyleTTS2NoiseSource(0xDEADBEEFCAFEBABEULL).fill(noise);
  const auto vocoderMel = recorder->last("Vocoder282").at("mel");
  for (const int b : {0, 37, 99}) {
    for (const int j : {0, 25, 49}) {
      // Generated frame j follows the 100 prompt frames, so noise index (100 + j) * 100 + b is its
      // band b; the vocoder reads the same value band-major at b * 282 + j.
      EXPECT_NEAR(vocoderMel[static_cast<std::size_t>(b * 282 + j)], 10.0f * (noise[static_cast<std::size_t>((100 + j) * 100 + b)] + 0.5f), 1e-4f);
    }
    // Column 50 is the first past the 50 generated frames, so it holds padding.
    EXPECT_FLOAT_EQ(vocoderMel[static_cast<std::size_t>(b * 282 + 50)], std::log(1e-7f));
  }
}

TEST_F(LuxTtsSynthesizerTest, SeedZeroIsTheFixedSeedAndEqualSeedsRepeat) {
  const auto zero = speak(20, 10, 1.0f, 0).samples;
  // Seed 0 and the fixed seed give identical samples, while seed 9 repeats itself and differs from
  // both.
  EXPECT_EQ(zero, speak(20, 10, 1.0f, 0xDEADBEEFCAFEBABEULL).samples);
  EXPECT_EQ(speak(20, 10, 1.0f, 9).samples, speak(20, 10, 1.0f, 9).samples);
  EXPECT_NE(zero, speak(20, 10, 1.0f, 9).samples);
}

TEST_F(LuxTtsSynthesizerTest, QuietPromptsAreRaisedAndTheOutputLoweredAfterClipping) {
  write({.velocity = 0.5, .audioGain = 1.0});  // the vocoder clips: 10 x (noise + 0.5) is far beyond 1
  const auto quietPrompt = luxPrompt(0.05f);
  double sum = 0;
  for (const float sample : quietPrompt) sum += static_cast<double>(sample) * sample;
  const float rms = static_cast<float>(std::sqrt(sum / static_cast<double>(quietPrompt.size())));
  ASSERT_NEAR(rms, 0.05f, 1e-3f);
  // The loud prompt's RMS of 0.2 is above the 0.1 target, so it is not raised and its clipped
  // output keeps a peak of 1.
  const auto loud = speak(20, 10, 1.0f, 3, luxPrompt(0.2f));
  const auto quiet = speak(20, 10, 1.0f, 3, quietPrompt);
  const auto raised = recorder->last("FmDecoder").at("speech_condition");
  ASSERT_EQ(loud.samples.size(), quiet.samples.size());
  float loudPeak = 0, quietPeak = 0;
  for (std::size_t i = 0; i < loud.samples.size(); ++i) {
    loudPeak = std::max(loudPeak, std::abs(loud.samples[i]));
    quietPeak = std::max(quietPeak, std::abs(quiet.samples[i]));
    // The decoder double ignores the speech condition, so both runs clip the same audio; only the
    // final scaling differs, about 0.05 / 0.1 = 0.5.
    EXPECT_NEAR(quiet.samples[i], loud.samples[i] * (rms / 0.1f), 1e-6f);
  }
  EXPECT_EQ(loudPeak, 1.0f);
  EXPECT_NEAR(quietPeak, rms / 0.1f, 1e-6f);
  // The quiet prompt is heard at the target level: its mel is that of the prompt raised by hand.
  std::vector<float> atTargetPrompt = quietPrompt;
  // Scales the quiet prompt to RMS 0.1 by hand, the level the synthesizer should raise it to
  // itself.
  for (float& sample : atTargetPrompt) sample *= 0.1f / rms;
  speak(20, 10, 1.0f, 3, atTargetPrompt);
  const auto atTarget = recorder->last("FmDecoder").at("speech_condition");
  // Compares every 97th value of the 100 × 100 prompt region.
  for (std::size_t i = 0; i < 100 * 100; i += 97) EXPECT_NEAR(raised[i], atTarget[i], 1e-4f);
}

TEST_F(LuxTtsSynthesizerTest, OnlyTheFirstFiveSecondsOfThePromptCount) {
  auto longPrompt = luxPrompt(0.2f, 200000);
  // 120000 samples at 24 kHz is five seconds.
  const auto first = std::vector<float>(longPrompt.begin(), longPrompt.begin() + 120000);
  EXPECT_EQ(speak(100, 10, 1.0f, 4, longPrompt).samples, speak(100, 10, 1.0f, 4, first).samples);
  // Zeroing the first five seconds leaves the tail loud, yet the prompt still counts as silent, so
  // the tail is cut before the silence check.
  std::fill(longPrompt.begin(), longPrompt.begin() + 120000, 0.0f);
  EXPECT_EQ(failure(100, 10, 1.0f, longPrompt)->message(), "prompt audio is silent");
}

TEST_F(LuxTtsSynthesizerTest, RefusesBadInputWithThePartMessages) {
  struct Case {
    std::size_t promptTokens, textTokens;
    float speed;
    std::vector<float> prompt;
    Kind kind;
    std::string message;
  };
  const auto prompt = luxPrompt(0.2f);
  // {200, 56} is 256 tokens with no room for the pad slot; {100, 1} gives one frame a token and
  // one generated frame; {10, 56} gives 560 frames over 555; speed 1e-30 puts the length out of
  // range.
  const std::vector<Case> cases = {
      {0, 10, 1.0f, prompt, Kind::tokenizerFailed, "prompt produced no tokens"},
      {20, 0, 1.0f, prompt, Kind::tokenizerFailed, "text produced no tokens"},
      {20, 10, 1.0f, {}, Kind::invalidPromptAudio, "no samples"},
      {20, 10, 0.0f, prompt, Kind::invalidPromptAudio, "speed must be > 0 (got 0.0)"},
      {20, 10, -1.5f, prompt, Kind::invalidPromptAudio, "speed must be > 0 (got -1.5)"},
      {20, 10, std::nanf(""), prompt, Kind::invalidPromptAudio, "speed must be > 0 (got nan)"},
      {20, 10, 1.0f, std::vector<float>(5000, 0.0f), Kind::invalidPromptAudio, "prompt audio is silent"},
      {20, 10, 1.0f, std::vector<float>(5000, std::nanf("")), Kind::invalidPromptAudio, "prompt audio holds non-finite samples"},
      {20, 10, 1.0f, luxPrompt(0.2f, 127), Kind::invalidPromptAudio, "prompt too short for one mel frame"},
      {200, 56, 1.0f, prompt, Kind::inputTooLong, "prompt + text tokens 256 + pad slot > 256"},
      {100, 925, 1.0f, prompt, Kind::inputTooLong, "prompt + text tokens 1025 + pad slot > 256"},
      // P = 100 over 10 prompt tokens: 10 frames per text token.
      {10, 93, 1.0f, prompt, Kind::inputTooLong, "features length 1030 > 1024 frames (shorter text or shorter prompt required)"},
      {100, 1, 1.0f, prompt, Kind::tokenizerFailed, "estimated only 1 generated frames \u2014 text too short"},
      {10, 56, 1.0f, prompt, Kind::inputTooLong, "generated frames 560 exceed the largest vocoder bucket (555)"},
      {10, 10, 1e-30f, prompt, Kind::inputTooLong, "features length beyond range > 1024 frames (shorter text or shorter prompt required)"},
  };
  for (const auto& c : cases) {
    const auto error = failure(c.promptTokens, c.textTokens, c.speed, c.prompt);
    ASSERT_TRUE(error) << c.message;
    EXPECT_EQ(error->kind(), c.kind) << c.message;
    EXPECT_EQ(error->message(), c.message);
  }
  // An identifier the encoder's int32 input cannot hold is refused, not narrowed.
  const std::vector<std::int64_t> wide{1, 4294967297LL};
  const auto error = expectError<LuxTtsError>(
      [&] { LuxTtsSynthesizer(store).synthesize(wide, luxIds(10), luxPrompt(0.2f), 1.0f, 1); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "token id 4294967297 outside the 32-bit range");
  EXPECT_EQ(recorder->count("TextEncoder"), 0);
}

TEST_F(LuxTtsSynthesizerTest, LimitsAcceptTheirLargestValues) {
  const auto fiveSeconds = luxPrompt(0.2f, 120000);  // P = 469 = 7 x 67
  // 200 + 55 = 255 tokens, and the pad slot fills the 256 rows exactly.
  EXPECT_NO_THROW(speak(200, 55, 1.0f, 7, fiveSeconds));  // 255 tokens
  // 67 prompt tokens over P = 469 give 7 frames a token, so 79 text tokens need 553 frames; 469 +
  // 555 = 1024 sits exactly on the limit.
  EXPECT_EQ(speak(67, 79, 0.997f, 7, fiveSeconds).featuresLength, 1024);  // w = ceil(553 / 0.997) = 555
  // 553 / 0.995 is about 555.8, which rounds up to 556, and 469 + 556 = 1025.
  EXPECT_EQ(failure(67, 79, 0.995f, fiveSeconds)->message(),
            "features length 1025 > 1024 frames (shorter text or shorter prompt required)");
  // P = 100 over 50 prompt tokens: two frames per text token.
  speak(50, 141);
  // 141 × 2 = 282 fits the small bucket, the second run there after the 255-token call; the
  // 555-frame call was the large vocoder's only run.
  EXPECT_EQ(recorder->count("Vocoder282"), 2);
  EXPECT_EQ(recorder->count("Vocoder555"), 1);
  // 142 × 2 = 284 passes 282, so the large bucket serves it.
  speak(50, 142);
  EXPECT_EQ(recorder->count("Vocoder555"), 2);
  // vocoderBucket picks the smallest bucket holding the frame count and throws past 555.
  EXPECT_EQ(LuxTtsSynthesizer::vocoderBucket(282), 282);
  EXPECT_EQ(LuxTtsSynthesizer::vocoderBucket(283), 555);
  EXPECT_EQ(LuxTtsSynthesizer::vocoderBucket(555), 555);
  EXPECT_EQ(expectError<LuxTtsError>([] { LuxTtsSynthesizer::vocoderBucket(556); })->message(),
            "generated frames 556 exceed the largest vocoder bucket (555)");
  // A tiny prompt with many tokens leaves fewer frames than tokens.
  const auto degenerate = failure(40, 3, 1.0f, luxPrompt(0.2f, 1000));  // P = 4, w = 1 fails first
  ASSERT_TRUE(degenerate);
  EXPECT_EQ(degenerate->kind(), Kind::tokenizerFailed);
  const auto collapse = failure(8, 20, 1.0f, luxPrompt(0.2f, 1000));  // P = 4, w = 10, B = 14 < 28
  ASSERT_TRUE(collapse);
  EXPECT_EQ(collapse->kind(), Kind::degenerateDuration);
  // 14 = 4 prompt frames + 10 generated frames, while the tokens number 8 + 20 = 28.
  EXPECT_EQ(collapse->featuresLength(), 14);
  EXPECT_EQ(collapse->tokensCount(), 28);
}

TEST_F(LuxTtsSynthesizerTest, OutputsOfTheWrongLayoutAreRefusedWithTheirShape) {
  // An encoder double answering 50 values a row instead of 100, all zero, with no recorder.
  testsupport::writeBundle(folder.path() / "luxtts", "gpu/TextEncoder.mlmodelc",
                           {testsupport::arrayFeature("tokens", {1, 256}, platform::MLMultiArrayDataType::int32),
                            testsupport::arrayFeature("padding_mask", {1, 256})},
                           {testsupport::arrayFeature("token_embeds", {1, 256, 50})}, [](const platform::FunctionModelCall&) {
                             return std::map<std::string, platform::MLFeatureValue>{
                                 {"token_embeds", platform::MLFeatureValue(platform::MLMultiArray::make({1, 256, 50}, platform::MLMultiArrayDataType::float32))}};
                           });
  store = std::make_shared<LuxTtsModelStore>(folder.path(), "gpu");
  store->loadIfNeeded();
  const auto error = failure(20, 10);
  ASSERT_TRUE(error);
  // The synthesizer expects to read 31 rows of 100: 30 tokens plus the pad slot. The error quotes
  // the output's actual shape and strides.
  EXPECT_EQ(error->localizedDescription(),
            "LuxTTS inference failed at TextEncoder: unexpected output layout: shape [1, 256, 50] strides [12800, 50, 1] "
            "dtype 65568 for 31\u00D7100 read");
}

TEST_F(LuxTtsSynthesizerTest, NonFiniteAudioIsAFailureNotASample) {
  // A NaN velocity makes the generated mel NaN, and gain 1 passes it on, so the first vocoder's
  // output is refused.
  write({.velocity = std::nan(""), .audioGain = 1.0});
  const auto error = failure(20, 10);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "LuxTTS inference failed at Vocoder282: non-finite audio output");
}

TEST_F(LuxTtsSynthesizerTest, StoreUnitsVocodersAndUnload) {
  // "gpu" runs every model on CPU and GPU; "ane" moves only the stages to the Neural Engine, and
  // vocoders stay on CPU and GPU.
  EXPECT_EQ(store->stageUnits(), MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(store->vocoderUnits(), MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(LuxTtsModelStore(folder.path(), "ane").stageUnits(), MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(LuxTtsModelStore(folder.path(), "ane").vocoderUnits(), MLComputeUnits::cpuAndGPU);
  // The variant match is case-sensitive: "ANE" falls back to CPU and GPU.
  EXPECT_EQ(LuxTtsModelStore(folder.path(), "ANE").stageUnits(), MLComputeUnits::cpuAndGPU);
  // An explicit compute-unit argument overrides the vocoder default.
  EXPECT_EQ(LuxTtsModelStore(folder.path(), "ane", MLComputeUnits::cpuOnly).vocoderUnits(), MLComputeUnits::cpuOnly);

  const auto first = store->vocoder(282);
  // A loaded vocoder is cached and returned again as the same pointer.
  EXPECT_EQ(store->vocoder(282), first);
  // Asking for 100 frames loads the 555 bundle, yet as an instance separate from vocoder(555).
  EXPECT_EQ(store->vocoder(100)->bundlePath().filename(), "Vocoder555.mlmodelc");
  EXPECT_NE(store->vocoder(100), store->vocoder(555));

  // A store with no folder refuses to load a vocoder.
  EXPECT_EQ(expectError<LuxTtsError>([] { LuxTtsModelStore(std::nullopt, "gpu").vocoder(282); })->kind(), Kind::notInitialized);
  store->unload();
  EXPECT_EQ(expectError<LuxTtsError>([&] { store->textEncoder(); })->kind(), Kind::notInitialized);
  EXPECT_EQ(expectError<LuxTtsError>([&] { store->tokenizer(); })->kind(), Kind::notInitialized);
  // unload() drops the loaded models but keeps the folder, so the vocoder loads again lazily as a
  // new instance.
  EXPECT_NE(store->vocoder(282), first);  // the folder is still known
}

}  // namespace luxttssynthesizertests
}  // namespace quenvox
