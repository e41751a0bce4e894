/*
 * Tests the synthesis pipeline below the manager: frame counting and noise sampling, multi-array
 * building, the model store's bucket choice and config fallback, and the synthesizer's path
 * through duration predictor, text encoder, vector-estimator steps and vocoder. The store fixture
 * writes a model folder under root/supertonic-3 and turns on ModelHub offline mode for the test's
 * life, so a missing file fails instead of downloading. The synthesizer uses an identity indexer
 * and seed 3, so a test can rebuild the same noise and predict the vocoder's samples exactly from
 * the doubles' rules.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>

#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Supertonic3ModelDoubles.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::Supertonic3Error;
using quenvox::Supertonic3ModelStore;
using quenvox::Supertonic3Quantization;
using quenvox::Supertonic3Synthesizer;
using quenvox::Supertonic3VectorEstimator;
using testsupport::expectError;
namespace sampler = quenvox::Supertonic3LatentSampler;
namespace fs = std::filesystem;

TEST(Supertonic3SamplerTest, CountsFramesAndZeroesWhatLiesPastEachItem) {
  struct Case {
    float seconds;
    std::int64_t frames;
  };
  // 3072 samples per frame at 44.1 kHz.
  for (const auto& c : std::vector<Case>{{0.0f, 0}, {0.05f, 1}, {3072.0f / 44100.0f, 1}, {3073.0f / 44100.0f, 2},
                                         {2.0f * 3072.0f / 44100.0f, 2}}) {
    // Seconds times rate is rounded up to whole frames: 0.05 s is 2205 samples, giving 1 frame;
    // 3073 samples give 2; exactly 3072 gives 1; 0 gives 0.
    EXPECT_EQ(sampler::frameCount(c.seconds, 44100, 3072), c.frames) << c.seconds;
  }
  // At 44100 Hz with 512 × 6 samples per frame, 0.2 s is 8820 samples, giving 3 frames, and 0.05 s
  // gives 1. The batch is padded to the longest item, so dims are {2, 144, 3} and the flat mask
  // rows are [1, 1, 1] and [1, 0, 0].
  const auto first = sampler::sampleNoisyLatent({0.2f, 0.05f}, 44100, 512, 6, 24, supertonic3test::seededUniform(7));
  const auto again = sampler::sampleNoisyLatent({0.2f, 0.05f}, 44100, 512, 6, 24, supertonic3test::seededUniform(7));
  EXPECT_EQ(first.noisyLatent, again.noisyLatent);
  EXPECT_EQ(first.dims, (sampler::Dims{2, 144, 3}));
  EXPECT_EQ(first.latentMask, (std::vector<float>{1, 1, 1, 1, 0, 0}));
  // The second item owns one frame: frames 1 and 2 of its channels are zero, frame 0 is not.
  const std::size_t second = 144 * 3;
  EXPECT_NE(first.noisyLatent[second], 0.0f);
  EXPECT_EQ(first.noisyLatent[second + 1], 0.0f);
  EXPECT_EQ(first.noisyLatent[second + 2], 0.0f);
  // Index 2 is frame 2 of item 0's first channel, still inside its three frames.
  EXPECT_NE(first.noisyLatent[2], 0.0f);
  // A draw of 0 is floored so the logarithm stays finite.
  const auto zero = sampler::sampleNoisyLatent({0.01f}, 44100, 512, 6, 24, [] { return 0.0f; });
  // The expected value is sqrt(-2 ln 0.0001) ≈ 4.29, the result of flooring the zero draw to
  // 0.0001 rather than taking the log of 0.
  EXPECT_NEAR(zero.noisyLatent[0], std::sqrt(-2.0f * std::log(0.0001f)), 1e-4);
  // One draw from the system source is checked not to be 1.
  EXPECT_NE(sampler::systemUniform(), 1.0f);
}

TEST(Supertonic3MultiArrayTest, BuildsArraysOnlyWhenTheValuesFillTheShape) {
  // Arrays are built only when the value count equals the product of the shape; an empty shape is
  // a scalar of count 1.
  EXPECT_EQ(quenvox::Supertonic3MultiArray::makeFloat32(std::vector<float>{1, 2, 3, 4, 5, 6}, {1, 2, 3})->shape(),
            (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(quenvox::Supertonic3MultiArray::makeFloat32(std::vector<float>{9}, {})->count(), 1);
  // Two values cannot fill shape [1, 3]; the detail gives the expected count with its shape and
  // the actual count.
  EXPECT_EQ(expectError<Supertonic3Error>([] { quenvox::Supertonic3MultiArray::makeInt32(std::vector<std::int32_t>{1, 2}, {1, 3}); }),
            Supertonic3Error::invalidTensorShape("makeInt32", "3 (shape [1, 3])", "2"));
  auto half = platform::MLMultiArray::make({2}, platform::MLMultiArrayDataType::float16);
  half->setValue(0, 0.5);
  half->setValue(1, -2);
  // extractFloats converts float16 storage to float.
  EXPECT_EQ(quenvox::Supertonic3MultiArray::extractFloats(*half), (std::vector<float>{0.5f, -2.0f}));
}

class Supertonic3StoreTest : public ::testing::Test {
 protected:
  Supertonic3StoreTest() { supertonic3test::writeModelFolder(root.path() / "supertonic-3", script); }

  // Stores request all compute units unless told otherwise, and are loaded before they are
  // returned.
  std::shared_ptr<Supertonic3ModelStore> loadedStore(Supertonic3VectorEstimator variant,
                                                     platform::MLComputeUnits units = platform::MLComputeUnits::all) {
    auto store = std::make_shared<Supertonic3ModelStore>(root.path(), units, variant);
    store->loadIfNeeded();
    return store;
  }
  Supertonic3Synthesizer synthesizer(std::shared_ptr<Supertonic3ModelStore> store) {
    std::vector<std::int64_t> indexer(4096);
    std::iota(indexer.begin(), indexer.end(), 0);
    // The indexer is an identity table filled by iota.
    return {std::move(store), quenvox::Supertonic3UnicodeProcessor(indexer), supertonic3test::seededUniform(3)};
  }

  std::shared_ptr<supertonic3test::Script> script = std::make_shared<supertonic3test::Script>();
  testsupport::TemporaryDirectory root;
  testsupport::ScopedLogCapture log;
  // Everything comes from the folder; a missing file must not reach for the network.
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> offline{quenvox::ModelHub::offlineMode,
                                                                       quenvox::ModelHub::setOfflineMode, true};
};

TEST_F(Supertonic3StoreTest, ChoosesBucketsAndLoadsEachOnce) {
  const auto store = loadedStore(Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int8));
  // A length is rounded up to the smallest bucket that holds it: 128 stays at 128, 129 goes to 256
  // and 300 to 512.
  EXPECT_EQ(store->vectorEstimator(128).paddedLength, 128);
  EXPECT_EQ(store->vectorEstimator(129).paddedLength, 256);
  const auto first = store->vectorEstimator(300);
  EXPECT_EQ(first.paddedLength, 512);
  // Lengths 300 and 400 share one bucket, and the store returns the same loaded model for both.
  EXPECT_EQ(first.model, store->vectorEstimator(400).model);
  EXPECT_EQ(first.model->bundlePath().filename(), "VectorEstimator_L512_int8.mlmodelc");
  // Bucketed models run on CPU and Neural Engine even though all units were requested.
  EXPECT_EQ(first.model->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(expectError<Supertonic3Error>([&] { store->vectorEstimator(513); }),
            Supertonic3Error::inferenceFailed("vector_estimator",
                                              "latent length 513 exceeds largest ANE bucket 512; use a dynamic VectorEstimator"));
  const auto loads = log->messages("Supertonic3ModelStore", quenvox::AppLogger::Level::info);
  // The log shows that the 512 bucket was loaded exactly once.
  EXPECT_EQ(std::count(loads.begin(), loads.end(), "Loaded VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc"), 1);

  store->unload();
  // After unload, model access throws notInitialized.
  EXPECT_EQ(expectError<Supertonic3Error>([&] { store->vocoder(); }), Supertonic3Error::notInitialized());

  const auto dynamic = loadedStore(Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int6));
  const auto chosen = dynamic->vectorEstimator(77);
  // A dynamic estimator uses the exact length, with no padding.
  EXPECT_EQ(chosen.paddedLength, 77);
  EXPECT_EQ(chosen.model->bundlePath().filename(), "VectorEstimator_int6.mlmodelc");
  // With all units requested, a dynamic model runs on CPU and GPU; a CPU-only request is kept as
  // CPU only.
  EXPECT_EQ(chosen.model->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);
  const auto cpu = loadedStore(Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int6), platform::MLComputeUnits::cpuOnly);
  EXPECT_EQ(cpu->vectorEstimator(1).model->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
}

TEST_F(Supertonic3StoreTest, KeepsDefaultsForABadConfigurationAndReadsAGoodOne) {
  const auto folder = root.path() / "supertonic-3";
  std::ofstream(folder / "tts.json") << R"({"ae": {"sample_rate": 0, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})";
  // A zero sample rate makes decode fail, and the store keeps the defaults and logs one warning
  // with the reason.
  EXPECT_EQ(loadedStore(Supertonic3VectorEstimator::fp16Dynamic())->config(), quenvox::Supertonic3Config::defaults);
  const auto warnings = log->messages("Supertonic3ModelStore", quenvox::AppLogger::Level::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Failed to decode tts.json (", 0), 0u);
  EXPECT_NE(warnings[0].find("); using compile-time defaults"), std::string::npos);

  std::ofstream(folder / "tts.json") << R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})";
  EXPECT_EQ(loadedStore(Supertonic3VectorEstimator::fp16Dynamic())->config().ae.sampleRate, 24000);

  // Without its manifest the vocoder bundle fails to load as corruptedModel.
  fs::remove_all(folder / "Vocoder.mlmodelc" / "manifest.json");
  EXPECT_EQ(expectError<Supertonic3Error>([&] { loadedStore(Supertonic3VectorEstimator::fp16Dynamic()); }, &Supertonic3Error::kind),
            Supertonic3Error::Kind::corruptedModel);
}

TEST_F(Supertonic3StoreTest, SynthesizesOneChunkThroughTheFourStages) {
  script->fixedDuration = 0.5f;
  const auto store = loadedStore(Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int4));
  const auto audio = synthesizer(store).infer("Hello there.", "en", supertonic3test::quickStyle(), 8, 1.0f);
  EXPECT_FLOAT_EQ(audio.duration, 0.5f);
  // 0.5 s at 44.1 kHz is 22050 samples; ceil(22050 / 3072) = 8 frames, so the vocoder makes 24576
  // samples and the output is cut to 22050.
  EXPECT_EQ(audio.samples.size(), 22050u);  // 0.5 s of the 8 frames (24576 samples) the vocoder made
  // Eight steps pass current_step 0 to 7, each with total_step 8, and all of them use the 128
  // bucket.
  EXPECT_EQ(script->currentSteps, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(script->totalSteps, std::vector<float>(8, 8.0f));
  EXPECT_EQ(script->paddedLengths, std::vector<std::int64_t>(8, 128));
  EXPECT_EQ(script->vocoderLengths, std::vector<std::int64_t>{8});
  EXPECT_EQ(script->textEmbMismatches, 0);
  // Eight steps added 1 to every frame of the noise.
  const auto noise = sampler::sampleNoisyLatent({0.5f}, 44100, 512, 6, 24, supertonic3test::seededUniform(3));
  EXPECT_NEAR(audio.samples[0], noise.noisyLatent[0] + 8.0f, 1e-4);
  EXPECT_NEAR(audio.samples[3072 * 7], noise.noisyLatent[7] + 8.0f, 1e-4);
}

TEST_F(Supertonic3StoreTest, AppliesSpeedPaddingAndTrimRules) {
  const auto store = loadedStore(Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int4));
  const auto synth = synthesizer(store);
  const auto style = supertonic3test::quickStyle();
  struct Case {
    float predicted;
    float speed;
    float duration;
    std::size_t samples;
  };
  // Cases are {predicted seconds, speed, expected duration, expected samples}. Speed 2 halves 0.5
  // s. Speeds 0 and -3 give 1 s from 0.05 s, as a speed of 0.05 does, and speed 0.05 turns 0.5 s
  // into 10 s. A 0.001 s prediction comes out as 0.05 s. The sample count is duration × 44100.
  const std::vector<Case> cases{
      {0.5f, 2.0f, 0.25f, 11025},
      {0.05f, 0.0f, 1.0f, 44100},
      {0.05f, -3.0f, 1.0f, 44100},
      {0.001f, 1.0f, 0.05f, 2205},
      {0.5f, 0.05f, 10.0f, 441000},
  };
  for (const auto& c : cases) {
    script->fixedDuration = c.predicted;
    const auto audio = synth.infer("Hi.", "en", style, 0, c.speed);
    EXPECT_FLOAT_EQ(audio.duration, c.duration) << c.predicted << " " << c.speed;
    EXPECT_EQ(audio.samples.size(), c.samples) << c.predicted << " " << c.speed;
  }
  // 129 frames run at P = 256; the vocoder gets the 129 frames back.
  script->vocoderLengths.clear();
  script->paddedLengths.clear();
  // 129 frames exceed the 128 bucket, so the estimator runs at P = 256, but only the 129 real
  // frames reach the vocoder.
  script->fixedDuration = 129.0f * 3072.0f / 44100.0f;
  synth.infer("Hi.", "en", style, 1, 1.0f);
  EXPECT_EQ(script->paddedLengths, std::vector<std::int64_t>{256});
  EXPECT_EQ(script->vocoderLengths, std::vector<std::int64_t>{129});

  // A stored batch size other than 1 is replaced by 1.
  auto wide = style;
  // The batch in the stored dims is 7, but the encoder receives batch 1.
  wide.ttlDims = {7, 50, 256};
  synth.infer("Hi.", "en", wide, 0, 1.0f);
  EXPECT_EQ(script->styleTtlShapes.back(), (std::vector<std::int64_t>{1, 50, 256}));
}

TEST_F(Supertonic3StoreTest, RefusesBadLengthsBeforeTheModelsThatWouldUseThem) {
  const auto store = loadedStore(Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
  const auto synth = synthesizer(store);
  const auto style = supertonic3test::quickStyle();
  const auto kind = [&](auto call) { return expectError<Supertonic3Error>(call, &Supertonic3Error::kind); };

  // A negative step count is refused before the duration predictor runs.
  EXPECT_EQ(kind([&] { synth.infer("Hi.", "en", style, -1, 1.0f); }), Supertonic3Error::Kind::inferenceFailed);
  EXPECT_EQ(script->durationCalls, 0);
  // NaN, infinite and huge predicted durations are refused before any vector-estimator step, as
  // the empty currentSteps shows.
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
    script->fixedDuration = bad;
    EXPECT_EQ(kind([&] { synth.infer("Hi.", "en", style, 2, 1.0f); }), Supertonic3Error::Kind::inferenceFailed) << bad;
  }
  EXPECT_TRUE(script->currentSteps.empty());

  script->fixedDuration = 0.1f;
  auto thin = style;
  // One value short of 50 × 256 makes the style tensor fail its shape check.
  thin.ttlValues.pop_back();
  const auto error = expectError<Supertonic3Error>([&] { synth.infer("Hi.", "en", thin, 1, 1.0f); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Supertonic3Error::Kind::invalidTensorShape);
  EXPECT_EQ(error->first(), "tensor");

  // 0.1 s is 4410 samples, which gives 2 frames, so the dynamic estimator expects [1, 144, 2]; the
  // double returns 5 values instead.
  script->denoisedCount = 5;
  EXPECT_EQ(expectError<Supertonic3Error>([&] { synth.infer("Hi.", "en", style, 1, 1.0f); }),
            Supertonic3Error::invalidTensorShape("vector_estimator", "[1, 144, 2]", "count=5"));
}

}  // namespace
