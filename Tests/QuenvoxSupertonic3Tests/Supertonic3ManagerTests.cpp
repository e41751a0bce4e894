/*
 * Drives Supertonic3Manager end to end against a fake model hub that serves a folder of model
 * doubles, checking downloading, caching, initialise and cleanup state, text chunking and the
 * silence placed between chunks. The fixture writes the model folder and the M1 and F1 voice
 * styles into one temporary directory and registers it with the FakeHub under a repo id. Managers
 * cache into a second temporary directory. The shared Script lets a test fix the duration
 * predictor's answer and count its calls, and captured logs let a test read the manager's and
 * downloader's info lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "Supertonic3ModelDoubles.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::Supertonic3Error;
using quenvox::Supertonic3Manager;
using quenvox::Supertonic3Voice;
using testsupport::expectError;
namespace downloader = quenvox::Supertonic3ResourceDownloader;
namespace fs = std::filesystem;

class Supertonic3ManagerTest : public ::testing::Test {
 protected:
  Supertonic3ManagerTest() {
    supertonic3test::writeModelFolder(published.path(), script);
    supertonic3test::writeVoiceStyle(published.path(), "M1");
    supertonic3test::writeVoiceStyle(published.path(), "F1");
    hub.addFolder("Quenworks/supertonic-3-coreml", published.path());
  }

  // Every manager uses CPU-only units, the default estimator choice and seeded noise, so two
  // managers with the same seed produce identical audio.
  Supertonic3Manager manager(std::uint64_t seed = 11) {
    return Supertonic3Manager(cache.path(), platform::MLComputeUnits::cpuOnly,
                              quenvox::Supertonic3VectorEstimator::defaultChoice(), supertonic3test::seededUniform(seed));
  }

  std::shared_ptr<supertonic3test::Script> script = std::make_shared<supertonic3test::Script>();
  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory published;
  testsupport::TemporaryDirectory cache;
  testsupport::ScopedLogCapture log;
};

TEST_F(Supertonic3ManagerTest, NewUserSpeaksThreeSentencesWithVoiceM1) {
  script->fixedDuration = 0.3f;
  // The style is fetched into the cache before any manager exists, through the downloader alone.
  const auto style = downloader::loadVoiceStyle(Supertonic3Voice::m1, cache.path());
  EXPECT_EQ(style.name, "M1");
  auto speaker = manager();
  EXPECT_FALSE(speaker.isAvailable());
  speaker.initialize();
  EXPECT_TRUE(speaker.isAvailable());
  // Three sentences of 50 characters: one chunk each.
  const std::string sentence = "This sentence holds exactly fifty characters, ok.";
  // The sentence is 49 characters; the added "!" makes each sentence 50, below the chunk limit, so
  // each sentence is one chunk.
  ASSERT_EQ(sentence.size(), 49u);
  const std::string s50 = sentence + "!";
  const auto audio = speaker.synthesize(s50 + " " + s50 + " " + s50, "en", style);
  // 0.3 / 1.05 s each: 12600 samples, with 2205 zeros between neighbours.
  const float chunk = 0.3f / 1.05f;
  // With the default arguments a 0.3 s prediction becomes 0.3 / 1.05 ≈ 0.2857 s, which is 12600
  // samples at 44.1 kHz.
  const auto perChunk = static_cast<std::size_t>(chunk * 44100.0f);
  // Three chunks and two 0.05 s gaps of 2205 samples, with no silence before the first chunk or
  // after the last.
  ASSERT_EQ(audio.samples.size(), 3 * perChunk + 2 * 2205);
  EXPECT_NEAR(audio.duration, 3 * chunk + 2 * 0.05f, 1e-5);
  EXPECT_EQ(script->durationCalls, 3);
  // The gap is exactly zero, and the samples on each side of it are not, so the gap bounds are
  // exact.
  for (std::size_t i = perChunk; i < perChunk + 2205; ++i) ASSERT_EQ(audio.samples[i], 0.0f) << i;
  EXPECT_NE(audio.samples[perChunk - 1], 0.0f);
  EXPECT_NE(audio.samples[perChunk + 2205], 0.0f);
  EXPECT_NE(audio.samples.back(), 0.0f);

  // The injected noise source makes the audio repeatable.
  auto twin = manager();
  twin.initialize();
  // A second manager with the same seed must reproduce the audio sample for sample.
  EXPECT_EQ(twin.synthesize(s50 + " " + s50 + " " + s50, "en", style).samples, audio.samples);
}

TEST_F(Supertonic3ManagerTest, InitializesOnceAndFailsCleanly) {
  auto speaker = manager();
  // synthesize before initialize throws notInitialized.
  EXPECT_EQ(expectError<Supertonic3Error>([&] { speaker.synthesize("Hi.", "en", supertonic3test::quickStyle()); }),
            Supertonic3Error::notInitialized());
  speaker.initialize();
  const auto lines = log->messages("Supertonic3Manager", quenvox::AppLogger::Level::info);
  EXPECT_EQ(lines, std::vector<std::string>{"Supertonic-3 ready (compute units: cpuOnly)"});
  // A second initialize adds no second ready line, so it does nothing once the manager is ready.
  speaker.initialize();
  EXPECT_EQ(log->messages("Supertonic3Manager", quenvox::AppLogger::Level::info).size(), 1u);

  const auto style = supertonic3test::quickStyle();
  // Whitespace-only text fails as emptyText even with the unknown language "xx", so emptiness is
  // checked before the language.
  EXPECT_EQ(expectError<Supertonic3Error>([&] { speaker.synthesize(" \n ", "xx", style); }), Supertonic3Error::emptyText());
  EXPECT_EQ(expectError<Supertonic3Error>([&] { speaker.synthesize("Hello.", "xx", style); }),
            Supertonic3Error::unsupportedLanguage("xx"));
  // NaN, infinite and huge silence lengths are refused; the zero call count below shows this
  // happens before any model runs.
  for (const float silence : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
    EXPECT_EQ(expectError<Supertonic3Error>([&] { speaker.synthesize("Hello.", "en", style, 1, 1.0f, silence); },
                                            &Supertonic3Error::kind),
              Supertonic3Error::Kind::inferenceFailed);
  }
  EXPECT_EQ(script->durationCalls, 0);

  script->fixedDuration = 0.1f;
  // With 0 steps, speed 1 and zero silence, the blank-line split gives two 0.1 s chunks of 4410
  // samples each and no gap.
  const auto joined = speaker.synthesize("First one.\n\nSecond one.", "en", style, 0, 1.0f, 0.0f);
  EXPECT_EQ(joined.samples.size(), 2u * 4410u);
  EXPECT_NEAR(joined.duration, 0.2f, 1e-6);

  // cleanup returns the manager to the uninitialised state, and a second cleanup does not throw.
  speaker.cleanup();
  EXPECT_FALSE(speaker.isAvailable());
  EXPECT_EQ(expectError<Supertonic3Error>([&] { speaker.synthesize("Hi.", "en", style); }), Supertonic3Error::notInitialized());
  speaker.cleanup();
}

TEST_F(Supertonic3ManagerTest, ChunksKoreanAndJapaneseShorter) {
  script->fixedDuration = 0.1f;
  // downloadAndCreate returns a manager that is already initialised.
  auto speaker = Supertonic3Manager::downloadAndCreate(cache.path(), platform::MLComputeUnits::cpuOnly);
  ASSERT_TRUE(speaker->isAvailable());
  // 59 characters: one chunk at the Latin limit of 70, two at the limit of 57.
  const std::string text = "abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi";
  ASSERT_EQ(text.size(), 59u);
  speaker->synthesize(text, "en", supertonic3test::quickStyle(), 0);
  EXPECT_EQ(script->durationCalls, 1);
  speaker->synthesize(text, "ko", supertonic3test::quickStyle(), 0);
  // Each chunk makes one duration call, so Korean adds two calls to the one made for English.
  EXPECT_EQ(script->durationCalls, 3);
}

TEST_F(Supertonic3ManagerTest, ARefusedCharacterTableLeavesTheManagerUninitialised) {
  auto speaker = manager();
  speaker.initialize();  // downloads the folder
  speaker.cleanup();
  // The cached folder is reused as is, so the new initialize reads this object where an indexer
  // array is expected.
  std::ofstream(cache.path() / "supertonic-3" / "unicode_indexer.json") << R"({"a": 1})";
  EXPECT_EQ(expectError<Supertonic3Error>([&] { speaker.initialize(); }, &Supertonic3Error::kind),
            Supertonic3Error::Kind::unicodeIndexerLoadFailed);
  // A failed initialize leaves the manager unavailable.
  EXPECT_FALSE(speaker.isAvailable());
}

TEST_F(Supertonic3ManagerTest, FindsCachedFilesWithoutTheNetwork) {
  auto speaker = manager();
  speaker.initialize();
  const auto requests = hub.server.requests().size();
  auto again = manager();
  again.initialize();
  // A second manager over the same cache sends no requests to the hub.
  EXPECT_EQ(hub.server.requests().size(), requests);
  const auto lines = log->messages("Supertonic3ResourceDownloader", quenvox::AppLogger::Level::info);
  EXPECT_EQ(lines.back(), "Supertonic-3 assets found in cache at " + (cache.path() / "supertonic-3").string());

  // One missing bucket sends the store back to the hub.
  fs::remove_all(cache.path() / "supertonic-3/VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc");
  // Deleting one bucket bundle makes initialize contact the hub again and restore that bundle.
  manager().initialize();
  EXPECT_GT(hub.server.requests().size(), requests);
  EXPECT_TRUE(fs::exists(cache.path() / "supertonic-3/VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc"));
}

TEST_F(Supertonic3ManagerTest, FetchesOneVoiceAtATime) {
  // Only the requested voice is fetched: F1 arrives and M1 does not.
  const auto f1 = downloader::downloadVoiceStyle(Supertonic3Voice::f1, cache.path());
  EXPECT_EQ(f1, cache.path() / "supertonic-3/voice_styles/F1.json");
  EXPECT_FALSE(fs::exists(cache.path() / "supertonic-3/voice_styles/M1.json"));
  const auto requests = hub.server.requests().size();
  // A cached voice is returned without a request.
  EXPECT_EQ(downloader::downloadVoiceStyle(Supertonic3Voice::f1, cache.path()), f1);
  EXPECT_EQ(hub.server.requests().size(), requests);
  // F2 was never published, so the download leaves no file and the downloader reports it missing.
  EXPECT_EQ(expectError<Supertonic3Error>([&] { downloader::downloadVoiceStyle(Supertonic3Voice::f2, cache.path()); }),
            Supertonic3Error::downloadFailed("voice F2 missing after download"));
}

}  // namespace
