// The Merriton family over doubles of its encoder and synthesizer buckets: the seeded noise,
// durations to frames and buckets, the latent, the cut, fades and clamping, refused numbers,
// the store's life cycle, and the manager from an empty cache with chunks, seeds and pauses.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Quenvox/TTS/Merriton/Assets/MerritonModelStore.hpp"
#include "Quenvox/TTS/Merriton/Assets/MerritonVariant.hpp"
#include "Quenvox/TTS/Merriton/MerritonError.hpp"
#include "Quenvox/TTS/Merriton/MerritonManager.hpp"
#include "Quenvox/TTS/Merriton/Pipeline/MerritonNoise.hpp"
#include "Quenvox/TTS/Merriton/Pipeline/MerritonSymbols.hpp"
#include "Quenvox/TTS/Merriton/Pipeline/MerritonSynthesizer.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "StyleTTS2ModelDoubles.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/RecordedBundles.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace merritontests {

namespace fs = std::filesystem;
using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;
using testsupport::expectError;
using testsupport::filledFeature;
using Kind = MerritonError::Kind;
using Outputs = testsupport::ModelOutputs;

// What the doubles compute, set per test: every position lasts `frames` (logw just below
// ln(frames)), or `logw` itself when set; the synthesizer returns `audioPerFrame` samples a
// frame of its bucket, each `sample`.
struct MerritonScript {
  // The doubles' callbacks hold this lock while they read these settings and append to latents and
  // buckets.
  std::mutex lock;
  float frames = 2;
  std::optional<float> logw;
  std::int64_t audioPerFrame = 256;
  // When set, the synthesizer double returns exactly this many samples whatever the bucket, so the
  // fade and clamp tests can pick lengths.
  std::optional<std::int64_t> fixedAudio;
  float sample = 0.5f;
  std::vector<std::vector<float>> latents;  // z_p of every synthesizer call
  // The frame bucket of each synthesizer call, in the same order as latents.
  std::vector<int> buckets;
};

// Writes one encoder bundle and one synthesizer bundle per frame bucket, all backed by callbacks
// that share script. channels must match the variant: 128 for nano and 192 for micro.
void writeMerritonBundles(const fs::path& folder, int channels, std::shared_ptr<MerritonScript> script) {
  testsupport::writeBundle(
      folder, "encoder.mlmodelc",
      {arrayFeature("tokens", {1, 512}, MLMultiArrayDataType::int32), arrayFeature("x_mask", {1, 1, 512})},
      {arrayFeature("m_p", {1, channels, 512}), arrayFeature("logs_p", {1, channels, 512}), arrayFeature("logw", {1, 1, 512})},
      [channels, script](const FunctionModelCall&) {
        std::lock_guard guard(script->lock);
        // Subtracting 1e-4 keeps logw just under ln(frames); for frames 2, exp gives about 1.9998,
        // which the tests expect to count as 2 frames per position.
        const float logw = script->logw ? *script->logw : std::log(script->frames) - 1e-4f;
        // m_p at flat index i is channel i / 512 times 0.01 plus position i % 512, so channel 5 at
        // position 3 holds 3.05. logs_p is zero everywhere, and the latent test scales each noise
        // draw by 1 for it.
        return Outputs{{"m_p", filledFeature({1, channels, 512}, [](std::int64_t i) { return static_cast<float>(i / 512) * 0.01f + static_cast<float>(i % 512); })},
                       {"logs_p", filledFeature({1, channels, 512}, [](std::int64_t) { return 0.0f; })},
                       {"logw", filledFeature({1, 1, 512}, [logw](std::int64_t) { return logw; })}};
      });
  for (const int bucket : MerritonConstants::frameBuckets) {
    testsupport::writeBundle(folder, ModelNames::Merriton::synthesizerFile(bucket),
                             {arrayFeature("z_p", {1, channels, bucket}), arrayFeature("y_mask", {1, 1, bucket})},
                             {arrayFeature("audio", {1, 1, -1})}, [bucket, script](const FunctionModelCall& call) {
                               std::lock_guard guard(script->lock);
                               // The whole z_p input is copied, padded columns included, so tests
                               // can check the frames past the used ones.
                               const auto zP = call.input("z_p");
                               std::vector<float> latent(static_cast<std::size_t>(zP->count()));
                               for (std::size_t i = 0; i < latent.size(); ++i) latent[i] = static_cast<float>(zP->value(static_cast<std::int64_t>(i)));
                               script->latents.push_back(std::move(latent));
                               script->buckets.push_back(bucket);
                               // Without fixedAudio, bucket 384 at 256 samples per frame gives
                               // 98304 samples, longer than the frames used, so the synthesizer
                               // must cut it.
                               const std::int64_t count = script->fixedAudio ? *script->fixedAudio : bucket * script->audioPerFrame;
                               const float sample = script->sample;
                               return Outputs{{"audio", filledFeature({1, 1, count}, [sample](std::int64_t) { return sample; })}};
                             });
  }
}

TEST(MerritonNoiseTest, SeedRuleAndCachedSineHalf) {
  // If seed 0 and this constant give the same draws, seed 0 is replaced by the constant; seed 3
  // must give different draws.
  MerritonNoise zero(0), replacement(0x9E3779B97F4A7C15ULL), other(3);
  std::vector<float> a, b, c;
  for (int i = 0; i < 9; ++i) {
    a.push_back(zero.nextGaussian());
    b.push_back(replacement.nextGaussian());
    c.push_back(other.nextGaussian());
  }
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  SplitMix64 raw(0x9E3779B97F4A7C15ULL);
  // The first two draws are rebuilt by hand. The top 24 bits of each SplitMix64 output, plus 1,
  // scaled by 2^-24, give a uniform in (0, 1]. It is never 0, so the log stays finite.
  const float u1 = static_cast<float>((raw.next() >> 40) + 1) * 0x1.0p-24f;
  const float u2 = static_cast<float>((raw.next() >> 40) + 1) * 0x1.0p-24f;
  const float rho = std::sqrt(-2.0f * std::log(u1));
  // The second draw is the sine half of the same Box-Muller pair, so one pair of raw numbers
  // yields two draws.
  EXPECT_EQ(a[0], rho * std::cos(u2 * 6.2831855f));
  EXPECT_EQ(a[1], rho * std::sin(u2 * 6.2831855f));
}

TEST(MerritonVariantTest, RawValuesAndConstants) {
  EXPECT_EQ(rawValue(MerritonVariant::micro), "micro");
  EXPECT_EQ(merritonVariant("nano"), MerritonVariant::nano);
  EXPECT_EQ(merritonVariant("Micro"), std::nullopt);
  EXPECT_EQ(allMerritonVariants(), (std::vector<MerritonVariant>{MerritonVariant::micro, MerritonVariant::nano}));
  // These channel counts match those passed to writeMerritonBundles for each variant.
  EXPECT_EQ(MerritonConstants::interChannels(MerritonVariant::micro), 192);
  EXPECT_EQ(MerritonConstants::interChannels(MerritonVariant::nano), 128);
  EXPECT_EQ(MerritonConstants::edgeFadeSamples, 120);
  EXPECT_EQ(MerritonError::durationOverflow(2049, 2048).localizedDescription(),
            "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
  EXPECT_EQ(MerritonError::notInitialized().localizedDescription(), "Merriton backend is not initialized; call initialize() first.");
  EXPECT_EQ(MerritonError::corruptedModel("encoder.mlmodelc", "x").localizedDescription(), "Merriton model encoder.mlmodelc failed to load: x");
}

class MerritonSynthesizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store looks for the nano bundles under merriton-v2-coreml/nano in its root folder, and
    // they are loaded once before each test.
    writeMerritonBundles(folder.path() / "merriton-v2-coreml" / "nano", 128, script);
    store = std::make_shared<MerritonModelStore>(MerritonVariant::nano, folder.path(), platform::MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
  }
  std::vector<float> speak(std::size_t n, float noiseScale = 0.667f, float speed = 1.0f, std::uint64_t seed = 1) {
    // Speaks n copies of token 43 through a new synthesizer over the shared store; the encoder
    // double ignores its inputs, so only n matters.
    return MerritonSynthesizer(store, MerritonVariant::nano).synthesize(std::vector<std::int32_t>(n, 43), noiseScale, speed, seed);
  }
  MerritonError::Kind failure(std::size_t n, float speed = 1.0f) {
    const auto error = expectError<MerritonError>([&] { speak(n, 0.667f, speed); }, &MerritonError::kind);
    // If nothing is thrown, this returns notInitialized, so a test that expects another kind still
    // fails.
    return error.value_or(Kind::notInitialized);
  }

  testsupport::TemporaryDirectory folder;
  std::shared_ptr<MerritonScript> script = std::make_shared<MerritonScript>();
  std::shared_ptr<MerritonModelStore> store;
};

TEST_F(MerritonSynthesizerTest, FramesChooseTheBucketAndTheOutputIsCut) {
  const struct {
    std::size_t n;
    float frames;
    int bucket;
  } cases[] = {{1, 1, 256}, {1, 300, 384}, {4, 256, 1024}, {1, 1025, 2048}, {512, 2, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    script->frames = c.frames;
    const auto samples = speak(c.n);
    const auto T = static_cast<std::size_t>(c.frames) * c.n;
    EXPECT_EQ(samples.size(), T * 256);  // the bucket's longer output is cut to T frames
    EXPECT_EQ(script->buckets.back(), c.bucket);
  }
  // 2049 frames exceed the largest bucket of 2048, and the error must carry both counts.
  script->frames = 2049;
  const auto error = expectError<MerritonError>([&] { speak(1); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::durationOverflow);
  EXPECT_EQ(error->frames(), 2049);
  EXPECT_EQ(error->maxFrames(), 2048);
  // Token counts must lie in 1...512, so both 513 and 0 are refused as input errors.
  const auto tooMany = expectError<MerritonError>([&] { speak(513); });
  ASSERT_TRUE(tooMany);
  EXPECT_EQ(tooMany->localizedDescription(), "Merriton input processing failed: token count 513 out of range (1...512)");
  EXPECT_EQ(failure(0), Kind::inputProcessingFailed);
}

TEST_F(MerritonSynthesizerTest, LatentIsTheExpandedPriorPlusSeededNoise) {
  script->frames = 2;
  // With a noise scale of 0 the latent is the expanded mean alone, so seeds 1 and 99 must give
  // equal latents.
  speak(3, 0.0f, 1.0f, 1);
  const auto quiet = script->latents.back();
  speak(3, 0.0f, 1.0f, 99);
  EXPECT_EQ(script->latents.back(), quiet);  // without noise the seed does not matter
  // Channel c, frame t: the mean of position t / 2 (c * 0.01 + position); frames past T stay 0.
  for (const int c : {0, 5, 127}) {
    for (int t = 0; t < 6; ++t) {
      // T = 6 picks the 256 bucket, so frame t of channel c sits at c * 256 + t; for example,
      // channel 5 at frame 3 holds 0.05 + 1 = 1.05.
      EXPECT_FLOAT_EQ(quiet[static_cast<std::size_t>(c * 256 + t)], static_cast<float>(c) * 0.01f + static_cast<float>(t / 2));
    }
    EXPECT_EQ(quiet[static_cast<std::size_t>(c * 256 + 6)], 0.0f);
  }
  speak(3, 0.5f, 1.0f, 0);
  const auto noisy = script->latents.back();
  // Seed 0 is replaced, so the expected draws come from noise built with the replacement constant.
  MerritonNoise noise(0x9E3779B97F4A7C15ULL);
  // Draws run position by position, frame by frame, channel by channel.
  for (int t = 0; t < 6; ++t) {
    for (int c = 0; c < 128; ++c) {
      // Each value is the mean plus noise scale times the draw, where the 1.0 is the scale given
      // by the zero logs_p.
      const float expected = (static_cast<float>(c) * 0.01f + static_cast<float>(t / 2)) + 0.5f * (noise.nextGaussian() * 1.0f);
      ASSERT_EQ(noisy[static_cast<std::size_t>(c * 256 + t)], expected) << c << " " << t;
    }
  }
  // Half the speed, twice the frames.
  speak(3, 0.0f, 0.5f);
  // At speed 0.5 each position lasts 4 frames, so frame 11 belongs to position 2, and channel 0
  // there holds 2.0.
  EXPECT_FLOAT_EQ(script->latents.back()[11], 2.0f);
}

TEST_F(MerritonSynthesizerTest, FadesAndClamping) {
  const struct {
    std::int64_t produced;
    float sample;
    std::vector<float> expected;  // empty: only the checks below
  } cases[] = {{1, 3.0f, {1.0f}}, {2, 0.5f, {0.0f, 0.0f}}, {4, 0.5f, {0.0f, 0.25f, 0.25f, 0.0f}}, {0, 0.5f, {}}};
  for (const auto& c : cases) {
    script->fixedAudio = c.produced;
    script->sample = c.sample;
    EXPECT_EQ(speak(1), c.expected) << c.produced;
  }
  script->fixedAudio = 512;
  script->sample = 0.5f;
  // With 512 samples both fades fit: sample 0 is silent and sample 60 is at half level. Full level
  // holds from 120 to 391, and the level falls again from 392.
  const auto long_ = speak(1);
  EXPECT_EQ(long_[0], 0.0f);
  EXPECT_FLOAT_EQ(long_[60], 0.25f);
  EXPECT_EQ(long_[120], 0.5f);
  EXPECT_EQ(long_[511 - 120], 0.5f);
  EXPECT_LT(long_[511 - 119], 0.5f);
  script->sample = std::numeric_limits<float>::quiet_NaN();
  script->fixedAudio = 1;
  // A NaN sample comes out as -1, the lower clamp bound.
  EXPECT_EQ(speak(1), std::vector<float>{-1.0f});
}

TEST_F(MerritonSynthesizerTest, NumbersThatAreNoFrameCountsAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A speed that is zero, negative or not finite is refused as an input error.
  for (const float speed : {0.0f, -1.0f, nan, inf, -inf}) EXPECT_EQ(failure(2, speed), Kind::inputProcessingFailed) << speed;
  // A logw of 200 overflows when exponentiated in float, so it is refused like NaN and infinity.
  for (const float logw : {nan, inf, 200.0f}) {
    script->logw = logw;
    EXPECT_EQ(failure(2), Kind::inputProcessingFailed) << logw;
  }
  script->logw = 60.0f;  // finite frames whose sum is far beyond any bucket
  EXPECT_EQ(failure(512), Kind::durationOverflow);
  script->logw = -200.0f;  // exp underflows: no frames at all
  // A total of zero frames is refused with its own message.
  const auto zero = expectError<MerritonError>([&] { speak(2); });
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->text(), "predicted zero total duration");
  script->logw.reset();
  // A speed of 1e-30 stretches 2 frames per position far past any bucket, which gives
  // durationOverflow rather than an input error.
  EXPECT_EQ(failure(2, 1e-30f), Kind::durationOverflow);
}

TEST_F(MerritonSynthesizerTest, OutputsOfABrokenEncoderAreRefusedBeforeTheyAreRead) {
  const auto folderOfNano = folder.path() / "merriton-v2-coreml" / "nano";
  // m_p needs 128 channels × 512 columns = 65536 values, so 10 columns give only 1280. logw needs
  // one value per token, which is 3 here. An int32 m_p is refused by its type.
  const struct {
    std::int64_t priorColumns;  // m_p and logs_p are [1, 128, columns]
    std::int64_t durations;     // logw values
    MLMultiArrayDataType type;
    const char* text;
  } cases[] = {
      {10, 512, MLMultiArrayDataType::float32, "output 'm_p' holds 1280 values, expected at least 65536"},
      {512, 1, MLMultiArrayDataType::float32, "output 'logw' holds 1 values, expected at least 3"},
      {512, 512, MLMultiArrayDataType::int32, "unsupported dtype for 'm_p'"},
  };
  for (const auto& c : cases) {
    testsupport::writeBundle(folderOfNano, "encoder.mlmodelc",
                             {arrayFeature("tokens", {1, 512}, MLMultiArrayDataType::int32), arrayFeature("x_mask", {1, 1, 512})},
                             {arrayFeature("m_p", {1, 128, -1}, c.type), arrayFeature("logs_p", {1, 128, -1}), arrayFeature("logw", {1, -1})},
                             [c](const FunctionModelCall&) {
                               return Outputs{{"m_p", MLFeatureValue(MLMultiArray::make({1, 128, c.priorColumns}, c.type))},
                                              {"logs_p", MLFeatureValue(MLMultiArray::make({1, 128, c.priorColumns}, MLMultiArrayDataType::float32))},
                                              {"logw", MLFeatureValue(MLMultiArray::make({1, c.durations}, MLMultiArrayDataType::float32))}};
                             });
    // A new store is made for each case, so it loads the broken encoder just written over the one
    // from SetUp.
    auto broken = std::make_shared<MerritonModelStore>(MerritonVariant::nano, folder.path(), platform::MLComputeUnits::cpuOnly);
    broken->loadIfNeeded();
    const auto error = expectError<MerritonError>(
        [&] { MerritonSynthesizer(broken, MerritonVariant::nano).synthesize(std::vector<std::int32_t>(3, 43), 0.5f, 1.0f, 1); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::predictionFailed);
    // Every case must fail as predictionFailed with the exact text.
    EXPECT_EQ(error->text(), c.text);
  }
}

TEST_F(MerritonSynthesizerTest, StoreLifeCycle) {
  MerritonModelStore fresh(MerritonVariant::nano, folder.path(), platform::MLComputeUnits::cpuOnly);
  // Before loading, both the encoder and an in-range synthesizer request fail as notInitialized. A
  // request beyond the largest bucket already reports durationOverflow.
  EXPECT_EQ(expectError<MerritonError>([&] { fresh.encoder(); }, &MerritonError::kind), Kind::notInitialized);
  EXPECT_EQ(expectError<MerritonError>([&] { fresh.synthesizer(300); }, &MerritonError::kind), Kind::notInitialized);
  EXPECT_EQ(expectError<MerritonError>([&] { fresh.synthesizer(2049); }, &MerritonError::kind), Kind::durationOverflow);
  fresh.loadIfNeeded();
  // 300 frames map to the 384 bucket.
  const auto [model, bucket] = fresh.synthesizer(300);
  EXPECT_EQ(bucket, 384);
  // The 384 bundle is deleted from disk so that a later request for that bucket can succeed only
  // from memory.
  fs::remove_all(folder.path() / "merriton-v2-coreml" / "nano" / "synthesizer_f384.mlmodelc");
  EXPECT_EQ(fresh.synthesizer(257).first, model);  // kept, not loaded again
  // A request for 0 frames maps to the smallest bucket, 256.
  EXPECT_EQ(fresh.synthesizer(0).second, 256);
  fresh.unload();
  // After unload the encoder is gone, but synthesizer buckets are still loaded on demand from the
  // remembered folder. 256 has a file, while the deleted 384 gives modelFileNotFound.
  EXPECT_EQ(expectError<MerritonError>([&] { fresh.encoder(); }, &MerritonError::kind), Kind::notInitialized);
  EXPECT_NO_THROW(fresh.synthesizer(256));  // the folder is remembered
  EXPECT_EQ(expectError<MerritonError>([&] { fresh.synthesizer(300); }, &MerritonError::kind), Kind::modelFileNotFound);
}

TEST(MerritonPauseTest, PauseByTheLastCharacter) {
  const struct {
    const char* chunk;
    std::size_t samples;
  } cases[] = {{"a?", 6720}, {"a!", 5760}, {"a. \t", 5280}, {"a;", 3840}, {"a:", 3120}, {"a,", 2160},
               {"a\u2026", 1920}, {"a\u2014", 1920}, {"", 1920}, {"a.\n", 1920}, {"a", 1920}};
  // The pause depends on the last character left after trailing spaces and tabs are trimmed. A
  // newline is not trimmed, so "a.\n" gets the 1920 default, like no punctuation, an ellipsis, a
  // dash or empty text.
  for (const auto& c : cases) EXPECT_EQ(MerritonManager::pauseSamples(c.chunk), c.samples) << c.chunk;
}

// Turns each word into as many 'a' symbols as it has bytes, so "hello" becomes "aaaaa";
// ensureModelsAvailable fetches nothing.
class LetterNamesG2P : public G2PPhonemizer {
 public:
  void ensureModelsAvailable() override {}
  std::optional<std::vector<std::string>> phonemize(const std::string& word) override {
    return std::vector<std::string>{std::string(word.size(), 'a')};
  }
};

class MerritonManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Publishes the micro bundles with 192 channels and the G2P assets on the fake hub, for the
    // manager to download into its cache.
    writeMerritonBundles(published.path() / "micro", 192, script);
    hub.addFolder("Quenworks/merriton-v2-coreml", published.path() / "micro", "micro");
    styletts2testsupport::writeG2PAssets(published.path() / "g2p");
    hub.addFolder("Quenworks/kokoro-82m-coreml", published.path() / "g2p");
    hub.addFile("Quenworks/kokoro-82m-coreml", "us_lexicon_cache.json", styletts2testsupport::lexiconJSON());
    script->audioPerFrame = 256;
  }
  std::unique_ptr<MerritonManager> manager(float noiseScale = 0.667f) {
    return std::make_unique<MerritonManager>(MerritonVariant::micro, std::nullopt, platform::MLComputeUnits::cpuOnly,
                                             noiseScale, 1.0f, std::make_shared<LetterNamesG2P>());
  }
  // Samples of one chunk: 2 frames for each interspersed id.
  static std::size_t chunkSamples(std::string_view chunk) {
    // At 256 samples per frame.
    return 2 * 256 * MerritonSymbols::intersperse(MerritonSymbols::sequence(chunk)).size();
  }

  testsupport::TemporaryDirectory home, published;
  // HOME points to a temporary folder for the test's life, so the manager starts from an empty
  // model cache.
  const testsupport::ScopedEnvironment homeGuard{"HOME", home.path().string()};
  quenvoxtests::FakeHub hub;
  std::shared_ptr<MerritonScript> script = std::make_shared<MerritonScript>();
};

TEST_F(MerritonManagerTest, ANewUserHearsAQuestionAndASentence) {
  auto speaker = manager();
  EXPECT_FALSE(speaker->isAvailable());
  // Synthesizing before initialize fails as notInitialized.
  EXPECT_EQ(expectError<MerritonError>([&] { speaker->synthesize("hi"); }, &MerritonError::kind), Kind::notInitialized);
  speaker->initialize();
  EXPECT_TRUE(speaker->isAvailable());
  const auto samples = speaker->synthesize("Is this a test? Hello world.", 4);
  // "ɪz ðɪs ə tɛst ? həloʊ wɜɹld ." fits one chunk.
  EXPECT_EQ(samples.size(), chunkSamples("\u026Az \u00F0\u026As \u0259 t\u025Bst ? h\u0259lo\u028A w\u025C\u0279ld ."));
  const std::size_t before = hub.server.requests().size();
  // A second manager over the same filled cache initializes without reaching the hub.
  manager()->initialize();
  EXPECT_EQ(hub.server.requests().size(), before);  // a complete cache asks nothing
  speaker->cleanup();
  // After cleanup the manager reports itself unavailable again.
  EXPECT_FALSE(speaker->isAvailable());
}

TEST_F(MerritonManagerTest, ChunksArePausedByPunctuationAndSeededInTurn) {
  auto speaker = manager();
  speaker->initialize();
  const std::string first = std::string(230, 'a') + "?";
  const std::string second(20, 'b');
  const auto samples = speaker->synthesizeIpa(first + " " + second, 7);
  // The text must split into two chunks, the first ending in "?". Its 6720-sample pause sits
  // between them and must be all zeros.
  ASSERT_EQ(samples.size(), chunkSamples(first) + 6720 + chunkSamples(second));
  for (std::size_t i = chunkSamples(first); i < chunkSamples(first) + 6720; ++i) ASSERT_EQ(samples[i], 0.0f);
  // Chunk i is spoken with seed + i: the second latent is the synthesizer's own for seed 8.
  const auto secondLatent = script->latents.back();
  // A store over the manager's cache under HOME, so the direct call below runs the same micro
  // models.
  const auto store = std::make_shared<MerritonModelStore>(MerritonVariant::micro, home.path() / ".cache" / "quenvox" / "Models",
                                                          platform::MLComputeUnits::cpuOnly);
  store->loadIfNeeded();
  MerritonSynthesizer(store, MerritonVariant::micro)
      .synthesize(MerritonSymbols::intersperse(MerritonSymbols::sequence(second)), 0.667f, 1.0f, 8);
  EXPECT_EQ(script->latents.back(), secondLatent);

  // The seed wraps: after 2^64 - 1 the second chunk starts from 0, the fixed replacement seed.
  speaker->synthesizeIpa(first + " " + second, std::numeric_limits<std::uint64_t>::max());
  const auto wrapped = script->latents.back();
  MerritonSynthesizer(store, MerritonVariant::micro)
      .synthesize(MerritonSymbols::intersperse(MerritonSymbols::sequence(second)), 0.667f, 1.0f, 0x9E3779B97F4A7C15ULL);
  EXPECT_EQ(script->latents.back(), wrapped);

  // A leading chunk without symbols is skipped, but its pause still comes first.
  const std::string digits = std::string(230, '1') + "#";
  // The digits chunk has no symbols, so only its 1920-sample default pause for "#" comes before
  // the second chunk.
  EXPECT_EQ(speaker->synthesizeIpa(digits + " " + second, 1).size(), 1920 + chunkSamples(second));
  // Blank input fails with its own message, while digits alone fail only once synthesis yields no
  // audio.
  const auto blank = expectError<MerritonError>([&] { speaker->synthesizeIpa("   "); });
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->text(), "no speakable phonemes in input");
  const auto silent = expectError<MerritonError>([&] { speaker->synthesizeIpa("123"); });
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->text(), "synthesis produced no audio");
}

TEST_F(MerritonManagerTest, WithoutItsEnglishFrontEndTheModelsStillSpeakPhonemes) {
  // An invalid lexicon makes the English front end fail to load; initialize must still succeed and
  // log a warning.
  hub.addFile("Quenworks/kokoro-82m-coreml", "us_lexicon_cache.json", "not a lexicon");
  testsupport::ScopedLogCapture capture;
  auto speaker = manager();
  speaker->initialize();
  EXPECT_TRUE(speaker->isAvailable());
  bool warned = false;
  for (const auto& entry : capture->systemLog()) {
    warned |= entry.message.starts_with("English frontend load failed (");
  }
  EXPECT_TRUE(warned);
  // IPA input bypasses the English front end, so it speaks as usual.
  EXPECT_EQ(speaker->synthesizeIpa("ab", 1).size(), chunkSamples("ab"));
  // Without the front end, synthesize still goes through the G2P double, which turns "hello" into
  // five 'a' symbols before the period.
  EXPECT_EQ(speaker->synthesize("hello.", 1).size(), chunkSamples("aaaaa ."));  // every word from the model double
}

}  // namespace merritontests
}  // namespace quenvox
