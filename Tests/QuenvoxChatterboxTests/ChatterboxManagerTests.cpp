/*
 * Drives ChatterboxManager end to end against a FakeHub that serves a folder of model doubles. The
 * tests cover first-use loading from an empty cache, repeatable seeded output, initialization that
 * a failed offline load leaves undone, and handling of languages and empty text. The fixture
 * scripts the doubles to favour token 100 at the prefill, 200 at the next two decode steps and
 * 6562 from then on. The first test expects that script to produce three tokens.
 */
#include <gtest/gtest.h>

#include <regex>

#include "ChatterboxFixtures.hpp"
#include "ChatterboxModelDoubles.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxManager.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::ChatterboxError;
using quenvox::ChatterboxManager;
using testsupport::expectError;

class ChatterboxManagerTest : public ::testing::Test {
 protected:
  ChatterboxManagerTest() {
    script->tokenAt = [](int step) { return step == 0 ? 100 : step <= 2 ? 200 : 6562; };
    chatterboxtest::writeModelFolder(published.path(), config, script);
    hub.addFolder("Quenworks/chatterbox-multilingual-coreml", published.path());
  }

  std::shared_ptr<chatterboxtest::ModelScript> script = std::make_shared<chatterboxtest::ModelScript>();
  quenvox::ChatterboxConfig config = chatterboxtest::quickConfig();
  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory cache;
  testsupport::TemporaryDirectory published;
  testsupport::ScopedLogCapture log;
};

TEST_F(ChatterboxManagerTest, NewUserSpeaksFrenchFromAnEmptyCacheTwiceAlike) {
  ChatterboxManager manager(cache.path(), config);
  EXPECT_FALSE(manager.isInitialized());
  // Both calls use the same text, language, sampling values and seed 42, so the second result must
  // match the first sample for sample.
  const auto first = manager.synthesize("Bonjour.", "fr", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 42);
  const auto second = manager.synthesize("Bonjour.", "fr", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 42);
  EXPECT_TRUE(manager.isInitialized());
  EXPECT_EQ(first.sampleRate, 24000);
  // Three tokens at 960 samples each gives 2880 samples, which at 24000 Hz is the 0.12 s the
  // timing line reports.
  EXPECT_EQ(first.samples.size(), 3u * 960u);
  EXPECT_EQ(first.samples, second.samples);
  EXPECT_TRUE(std::filesystem::exists(cache.path() / "chatterbox-multilingual/tables/tables.safetensors"));
  EXPECT_EQ(log->messages("ChatterboxManager", quenvox::AppLogger::Level::info).front(),
            "Chatterbox Multilingual models ready");
  const auto lines = log->messages("ChatterboxManager", quenvox::AppLogger::Level::info);
  // Exactly three info lines are expected, with the readiness message first and the timing summary
  // second.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Synthesized 0\.12s \(3 tokens\): prefill \d+ms, decode \d+\.\dms/token, flow \d+ms, vocoder \d+ms)")))
      << lines[1];
}

TEST_F(ChatterboxManagerTest, InitializesOnceAndKeepsNoModelsAfterAFailedLoad) {
  ChatterboxManager manager(cache.path(), config);
  {
    // While this block keeps offline mode on, the empty cache cannot be filled, so synthesize must
    // throw DownloadError and the manager must stay uninitialized.
    testsupport::ScopedSetting offline(quenvox::ModelHub::offlineMode, quenvox::ModelHub::setOfflineMode, true);
    EXPECT_TRUE(expectError<quenvox::DownloadError>([&] { manager.synthesize("Hi"); }));
    EXPECT_FALSE(manager.isInitialized());
  }
  int progressCalls = 0;
  manager.initialize([&](const quenvox::DownloadProgress&) { ++progressCalls; });
  EXPECT_GT(progressCalls, 0);
  // This is the request count after the first successful load; the second initialize must add no
  // requests and report no progress.
  const auto requests = hub.server.requests().size();
  progressCalls = 0;
  manager.initialize([&](const quenvox::DownloadProgress&) { ++progressCalls; });
  EXPECT_EQ(progressCalls, 0);
  EXPECT_EQ(hub.server.requests().size(), requests);
}

TEST_F(ChatterboxManagerTest, LanguagesAndTheEmptyText) {
  ChatterboxManager manager(cache.path(), config);
  EXPECT_EQ(expectError<ChatterboxError>([&] { manager.synthesize("Hi", "zh"); }, &ChatterboxError::localizedDescription),
            ChatterboxError::unsupportedLanguage("zh").localizedDescription());
  EXPECT_TRUE(manager.isInitialized()) << "a synthesis failure keeps the models";
  // The language code is matched without regard to case: "EN" is accepted.
  EXPECT_EQ(manager.synthesize("Hi", "EN").sampleRate, 24000);
  // The empty request speaks the fixed sentence: far more text ids than a word.
  const int shortLength = script->seen.inputLen;
  manager.synthesize("", "en");
  EXPECT_GT(script->seen.inputLen, shortLength + 30);
}

}  // namespace
