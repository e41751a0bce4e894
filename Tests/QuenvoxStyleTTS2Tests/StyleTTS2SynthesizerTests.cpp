// The StyleTTS2 synthesizer over doubles of its eight stages: bucket choice and padding,
// seeded noise, style blending, durations to frames, the shifted projections, trimming, and
// the errors of bad input and bad model outputs. The model store's placement, buckets and
// life cycle over a folder that already holds the bundles.

#include <gtest/gtest.h>

#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Quenvox/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "StyleTTS2ModelDoubles.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace styletts2synthesizertests {

using platform::MLComputeUnits;
using testsupport::BundleRecorder;
using testsupport::expectError;
using Kind = StyleTTS2Error::Kind;
namespace fs = std::filesystem;

// The fixture writes the default bundles, with 2 frames per token and buckets, under "styletts2"
// and builds a CPU-only store and a synthesizer over them. The recorder is shared across rewrites,
// so per-bundle call counts add up over a test.
class StyleTTS2SynthesizerTest : public ::testing::Test {
 protected:
  void SetUp() override { write({}); }
  // Rewrites the bundles and rebuilds the store and synthesizer, so a test can change the stage
  // shapes partway through.
  void write(styletts2testsupport::StageShape shape) {
    styletts2testsupport::writeStageBundles(folder.path() / "styletts2", recorder, shape);
    store = std::make_shared<StyleTTS2ModelStore>(folder.path(), MLComputeUnits::cpuOnly);
    // Must run before synthesis; the store's accessors throw notInitialized until it does.
    store->loadIfNeeded();
    synthesizer = std::make_unique<StyleTTS2Synthesizer>(store);
  }
  std::vector<float> speak(const std::vector<std::int32_t>& ids, std::uint64_t seed = 7, float alpha = 0.3f, float beta = 0.7f) {
    // Always passes 2 mel frames, so the mel must hold 80 × 2 = 160 values.
    return synthesizer->synthesize(ids, mel, 2, alpha, beta, seed);
  }

  testsupport::TemporaryDirectory folder;
  std::shared_ptr<BundleRecorder> recorder = std::make_shared<BundleRecorder>();
  std::shared_ptr<StyleTTS2ModelStore> store;
  std::unique_ptr<StyleTTS2Synthesizer> synthesizer;
  std::vector<float> mel = std::vector<float>(160, 0.25f);
};

// Counts up to 57 use the default bert and sampler, padded to 57. Larger counts use the smallest
// bucket of 64, 128 or 256 that fits and are padded to its size. The text encoder and duration
// predictor always see the unpadded n.
TEST_F(StyleTTS2SynthesizerTest, BucketsPadTheBertAndSamplerInputs) {
  const struct {
    std::size_t n;
    const char* bert;
    const char* sampler;
    std::size_t T;
  } cases[] = {
      {1, "bert_fp16.mlmodelc", "fused_diffusion_sampler_fp16.mlmodelc", 57},
      {57, "bert_fp16.mlmodelc", "fused_diffusion_sampler_fp16.mlmodelc", 57},
      {58, "bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc", 64},
      {64, "bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc", 64},
      {65, "bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc", 128},
      {256, "bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc", 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const std::vector<std::int32_t> ids(c.n, 43);
    const auto samples = speak(ids);
    // Two frames per token, 300 samples a frame, less the 50-sample tail.
    EXPECT_EQ(samples.size(), 600 * c.n - 50);
    auto bert = recorder->last(c.bert);
    ASSERT_EQ(bert["tokens"].size(), c.T);
    // The last real token keeps its id, the first padding slot is 0, and the mask holds exactly n
    // ones.
    EXPECT_EQ(bert["tokens"][c.n - 1], 43);
    if (c.n < c.T) {
      EXPECT_EQ(bert["tokens"][c.n], 0);
    }
    EXPECT_EQ(std::count(bert["attention_mask"].begin(), bert["attention_mask"].end(), 1.0f), static_cast<long>(c.n));
    // The sampler's embedding is bert_dur, T rows of 8.
    EXPECT_EQ(recorder->last(c.sampler)["embedding"].size(), c.T * 8);
    EXPECT_EQ(recorder->last("text_encoder_fp16.mlmodelc")["tokens"].size(), c.n);
    EXPECT_EQ(recorder->last("duration_predictor_fp16.mlmodelc")["d_en"].size(), 6 * c.n);
  }
  const int before = recorder->count("text_encoder_fp16.mlmodelc");
  // 257 tokens fit no bucket. The error carries the count, and the text encoder call count stays
  // unchanged, so the check runs before any stage.
  const auto error = expectError<StyleTTS2Error>([&] { speak(std::vector<std::int32_t>(257, 43)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::noBucketAvailable);
  EXPECT_EQ(error->tokenCount(), 257);
  EXPECT_EQ(recorder->count("text_encoder_fp16.mlmodelc"), before);
}

// Seed 0 draws the same values as a noise source built with that constant. noise_init takes the
// first 256 values and noises_aux the next 1024 (4 × 256) from the same stream. Seeding with the
// constant itself repeats noise_init, and seed 1 changes it.
TEST_F(StyleTTS2SynthesizerTest, NoiseComesFromTheSeedAlone) {
  const std::vector<std::int32_t> ids{0, 50, 83};
  speak(ids, 0);
  const auto first = recorder->last("fused_diffusion_sampler_fp16.mlmodelc");
  StyleTTS2NoiseSource source(0xDEADBEEFCAFEBABEULL);
  EXPECT_EQ(first.at("noise_init"), source.nextGaussianArray(256));
  EXPECT_EQ(first.at("noises_aux"), source.nextGaussianArray(1024));
  speak(ids, 0xDEADBEEFCAFEBABEULL);
  EXPECT_EQ(recorder->last("fused_diffusion_sampler_fp16.mlmodelc").at("noise_init"), first.at("noise_init"));
  speak(ids, 1);
  EXPECT_NE(recorder->last("fused_diffusion_sampler_fp16.mlmodelc").at("noise_init"), first.at("noise_init"));
}

// With alpha and beta at 0 the style is the reference alone: ref_s[i] = 0.25 + 0.001i. Its first
// 128 values go to the decoder as ref and its last 128 to the duration predictor as s. Ids 0, 43,
// 44 at 2 frames each become 0,0,43,43,44,44, and the shift one frame later drops the last frame's
// value. That gives 6 frames: 4 × 6 asr values, 12 f0 values and 1800 source samples.
TEST_F(StyleTTS2SynthesizerTest, StylesBlendAndFramesAreProjectedAndShifted) {
  const std::vector<std::int32_t> ids{0, 43, 44};
  speak(ids, 3, 0.0f, 0.0f);
  const auto refS = recorder->last("ref_encoder_fp16.mlmodelc");  // the mel went in whole
  EXPECT_EQ(refS.at("mel"), mel);
  std::vector<float> reference(256);
  for (int i = 0; i < 256; ++i) reference[static_cast<std::size_t>(i)] = 0.25f + static_cast<float>(i) * 0.001f;
  const auto pre = recorder->last("decoder_pre_fp16.mlmodelc");
  EXPECT_EQ(pre.at("ref"), std::vector<float>(reference.begin(), reference.begin() + 128));
  EXPECT_EQ(recorder->last("duration_predictor_fp16.mlmodelc").at("s"), std::vector<float>(reference.begin() + 128, reference.end()));
  // Channel 0 of t_en is the ids; two frames each, moved one frame later.
  const std::vector<float> asr0(pre.at("asr").begin(), pre.at("asr").begin() + 6);
  EXPECT_EQ(asr0, (std::vector<float>{0, 0, 0, 43, 43, 44}));
  EXPECT_EQ(pre.at("asr").size(), 4u * 6u);
  EXPECT_EQ(pre.at("f0_pred").size(), 12u);
  // d is [n, 5] = 0, 1, 2, ...: channel 0 of en is token i's value 5i, shifted.
  const auto en = recorder->last("fused_f0n_har_source.mlmodelc").at("en");
  // Token i's first d value is 5i, so 0, 5, 10 become 0,0,5,5,10,10 over frames and then
  // 0,0,0,5,5,10 after the shift.
  EXPECT_EQ(std::vector<float>(en.begin(), en.begin() + 6), (std::vector<float>{0, 0, 0, 5, 5, 10}));
  EXPECT_EQ(recorder->last("decoder_upsample_fp16.mlmodelc").at("har_source").size(), 1800u);

  // With alpha and beta at 1 the decoder's ref is the first half of s_pred, which the double
  // computes as noise_init plus features.
  speak(ids, 3, 1.0f, 1.0f);
  const auto sampled = recorder->last("fused_diffusion_sampler_fp16.mlmodelc");
  std::vector<float> predicted(256);
  for (std::size_t i = 0; i < 256; ++i) predicted[i] = sampled.at("noise_init")[i] + sampled.at("features")[i];
  EXPECT_EQ(recorder->last("decoder_pre_fp16.mlmodelc").at("ref"), std::vector<float>(predicted.begin(), predicted.begin() + 128));
}

TEST_F(StyleTTS2SynthesizerTest, TailTrimAndShortOutputs) {
  // The synthesizer trims a 50-sample tail. 51 samples leave 1, and 50 or fewer leave an empty
  // result rather than an error.
  for (const auto& [produced, kept] : std::vector<std::pair<std::int64_t, std::size_t>>{{50, 0}, {51, 1}, {10, 0}}) {
    write({.fixedSamples = produced});
    EXPECT_EQ(speak({0, 43}).size(), kept) << produced;
  }
}

// Each case is refused as invalidTensorShape: empty ids, id 177 (the table ends at 176), a
// negative id, a mel of 159 or 240 values for 2 frames, zero frames with an empty mel, and
// negative frames. The text encoder count staying at 0 shows the checks run first.
TEST_F(StyleTTS2SynthesizerTest, RefusesBadIdsAndMelsBeforeAnyModel) {
  const struct {
    std::vector<std::int32_t> ids;
    std::size_t melValues;
    std::int64_t frames;
  } cases[] = {{{}, 160, 2}, {{0, 177}, 160, 2}, {{-1}, 160, 2}, {{0}, 159, 2}, {{0}, 240, 2}, {{0}, 0, 0}, {{0}, 80, -1}};
  for (const auto& c : cases) {
    const std::vector<float> badMel(c.melValues, 0.0f);
    EXPECT_EQ(expectError<StyleTTS2Error>([&] { synthesizer->synthesize(c.ids, badMel, c.frames, 0.3f, 0.7f, 1); },
                                          &StyleTTS2Error::kind),
              Kind::invalidTensorShape);
  }
  EXPECT_EQ(recorder->count("text_encoder_fp16.mlmodelc"), 0);
}

TEST_F(StyleTTS2SynthesizerTest, BadModelOutputsAreNamedErrors) {
  using platform::FunctionModelCall;
  using testsupport::arrayFeature;
  const auto dir = folder.path() / "styletts2";
  const auto i32 = platform::MLMultiArrayDataType::int32;
  // Each rewrite breaks one bundle. The first gives the default bert three outputs. The second
  // gives the 64 bucket a d_en with 63 columns and 512 rows; the expected message shows only the
  // token axis is checked, not the channel count.
  std::vector<std::function<void()>> rewrite{
      [&] {  // three outputs from bert
        testsupport::writeBundle(dir, "bert_fp16.mlmodelc", {arrayFeature("tokens", {1, -1}, i32), arrayFeature("attention_mask", {1, -1}, i32)},
                                 {arrayFeature("a", {1}), arrayFeature("b", {1}), arrayFeature("c", {1})}, [](const FunctionModelCall&) {
                                   auto one = platform::MLMultiArray::make({1}, platform::MLMultiArrayDataType::float32);
                                   return std::map<std::string, platform::MLFeatureValue>{
                                       {"a", platform::MLFeatureValue(one)}, {"b", platform::MLFeatureValue(one)}, {"c", platform::MLFeatureValue(one)}};
                                 });
      },
      [&] {  // d_en one column short in the 64 bucket
        testsupport::writeBundle(dir, "bert_fp16_t64.mlmodelc", {arrayFeature("tokens", {1, -1}, i32), arrayFeature("attention_mask", {1, -1}, i32)},
                                 {arrayFeature("bert_dur", {1, -1, 8}), arrayFeature("d_en", {1, 512, -1})}, [](const FunctionModelCall&) {
                                   return std::map<std::string, platform::MLFeatureValue>{
                                       {"bert_dur", platform::MLFeatureValue(platform::MLMultiArray::make({1, 64, 8}, platform::MLMultiArrayDataType::float32))},
                                       {"d_en", platform::MLFeatureValue(platform::MLMultiArray::make({1, 512, 63}, platform::MLMultiArrayDataType::float32))}};
                                 });
      },
  };
  const struct {
    std::size_t ids;
    const char* description;
  } expected[] = {
      {3, "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
      {60, "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 512, 63]"},
  };
  for (std::size_t i = 0; i < rewrite.size(); ++i) {
    // After the rewrite, a new store and synthesizer must load the changed bundle.
    rewrite[i]();
    store = std::make_shared<StyleTTS2ModelStore>(folder.path(), MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
    synthesizer = std::make_unique<StyleTTS2Synthesizer>(store);
    const auto error = expectError<StyleTTS2Error>([&] { speak(std::vector<std::int32_t>(expected[i].ids, 43)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), expected[i].description);
    // Restores every default bundle, so the next case breaks only its own bundle.
    write({});
  }
  // A failing prediction names its stage.
  testsupport::writeFaultyBundle(dir, "decoder_upsample_fp16.mlmodelc", {arrayFeature("x_pre", {1, 512, -1})},
                                 {arrayFeature("audio", {1, -1})}, [](const FunctionModelCall&) { return std::map<std::string, platform::MLFeatureValue>{}; },
                                 {.predictionFailure = "device lost"});
  store = std::make_shared<StyleTTS2ModelStore>(folder.path(), MLComputeUnits::cpuOnly);
  store->loadIfNeeded();
  synthesizer = std::make_unique<StyleTTS2Synthesizer>(store);
  // A prediction failure in the upsampler is reported as inferenceFailed, naming the stage without
  // its file suffix.
  const auto failed = expectError<StyleTTS2Error>([&] { speak({0, 43}); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), Kind::inferenceFailed);
  EXPECT_EQ(failed->text(), "decoder_upsample");
}

// Under all or cpuAndGPU each stage keeps one fixed placement, and bucket copies follow their base
// stage. The placement can even be a unit the request left out, such as the Neural Engine under
// cpuAndGPU. Asking for cpuOnly forces cpuOnly everywhere. resolveBucket picks the smallest of 64,
// 128 or 256 that holds the count and throws above 256.
TEST(StyleTTS2ModelStoreTest, PlacementPerStageAndBuckets) {
  using U = MLComputeUnits;
  const struct {
    const char* file;
    U underAll, underGPU;
  } cases[] = {
      {"text_encoder_fp16.mlmodelc", U::cpuOnly, U::cpuOnly},
      {"bert_fp16.mlmodelc", U::all, U::all},
      {"ref_encoder_fp16.mlmodelc", U::cpuAndGPU, U::cpuAndGPU},
      {"fused_diffusion_sampler_fp16.mlmodelc", U::all, U::all},
      {"duration_predictor_fp16.mlmodelc", U::cpuOnly, U::cpuOnly},
      {"fused_f0n_har_source.mlmodelc", U::cpuOnly, U::cpuOnly},
      {"decoder_pre_fp16.mlmodelc", U::cpuAndNeuralEngine, U::cpuAndNeuralEngine},
      {"decoder_upsample_fp16.mlmodelc", U::cpuOnly, U::cpuOnly},
      {"bert_fp16_t128.mlmodelc", U::all, U::all},
      {"fused_diffusion_sampler_fp16_t64.mlmodelc", U::all, U::all},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StyleTTS2ModelStore::placement(c.file, U::all), c.underAll) << c.file;
    EXPECT_EQ(StyleTTS2ModelStore::placement(c.file, U::cpuAndGPU), c.underGPU) << c.file;
    EXPECT_EQ(StyleTTS2ModelStore::placement(c.file, U::cpuOnly), U::cpuOnly) << c.file;
  }
  for (const auto& [count, bucket] : std::vector<std::pair<int, int>>{{1, 64}, {58, 64}, {64, 64}, {65, 128}, {129, 256}, {256, 256}}) {
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(count), bucket) << count;
  }
  EXPECT_EQ(expectError<StyleTTS2Error>([] { StyleTTS2ModelStore::resolveBucket(257); }, &StyleTTS2Error::kind),
            Kind::noBucketAvailable);
}

// Accessors throw notInitialized before loadIfNeeded and again after unload. A request for 57
// tokens returns the default bert, 100 resolves to the 128 bucket, and 200 to the 256 sampler. A
// loaded bucket model is reused from memory, so deleting its folder doesn't affect bertModel(128).
TEST(StyleTTS2ModelStoreTest, LifeCycleAndKeptBuckets) {
  testsupport::TemporaryDirectory folder;
  auto recorder = std::make_shared<BundleRecorder>();
  styletts2testsupport::writeStageBundles(folder.path() / "styletts2", recorder);
  StyleTTS2ModelStore store(folder.path(), MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(expectError<StyleTTS2Error>([&] { store.textEncoder(); }, &StyleTTS2Error::kind), Kind::notInitialized);
  EXPECT_EQ(expectError<StyleTTS2Error>([&] { store.bertModel(100); }, &StyleTTS2Error::kind), Kind::notInitialized);
  store.loadIfNeeded();
  EXPECT_EQ(store.decoderPre()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(store.refEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(store.bertModel(57), store.bert());
  const auto bucket = store.bertModel(100);
  EXPECT_EQ(bucket->bundlePath().filename(), "bert_fp16_t128.mlmodelc");
  fs::remove_all(folder.path() / "styletts2" / "bert_fp16_t128.mlmodelc");
  EXPECT_EQ(store.bertModel(128), bucket);  // kept: no file check, no load
  EXPECT_EQ(store.samplerModel(200)->bundlePath().filename(), "fused_diffusion_sampler_fp16_t256.mlmodelc");
  EXPECT_EQ(store.repoDir(), folder.path() / "styletts2");
  store.unload();
  EXPECT_EQ(expectError<StyleTTS2Error>([&] { store.decoderUpsample(); }, &StyleTTS2Error::kind), Kind::notInitialized);

  // A bundle that does not load is named with the runtime's reason.
  testsupport::writeBrokenBundle(folder.path() / "styletts2", "decoder_pre_fp16.mlmodelc", testsupport::BundleFault::failsToLoad);
  // If a bundle fails to load, loadIfNeeded throws corruptedModel naming that file. The text
  // encoder, loaded before the failure, stays available.
  StyleTTS2ModelStore broken(folder.path(), MLComputeUnits::cpuOnly);
  const auto error = expectError<StyleTTS2Error>([&] { broken.loadIfNeeded(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::corruptedModel);
  EXPECT_EQ(error->text(), "decoder_pre_fp16.mlmodelc");
  EXPECT_NO_THROW(broken.textEncoder());  // loaded before the failure, kept
}

}  // namespace styletts2synthesizertests
}  // namespace quenvox
