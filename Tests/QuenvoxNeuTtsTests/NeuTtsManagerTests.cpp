/*
 * Runs NeuTtsManager end to end against a fake hub, starting from model doubles written into a
 * published folder. publish() makes that folder visible on the hub. Each manager fetches into the
 * cache's "neutts-2e" subfolder before it loads the models. The tests cover repeatable synthesis
 * and its log lines, reuse of a warm cache without any hub request, refetching of single speaker
 * samples, and failure when the hub lacks a sample.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "NeuTtsModelDoubles.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Quenvox/Shared/Download/AssetDownloader.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsError.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsManager.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::NeuTtsManager;
using testsupport::expectError;
namespace fs = std::filesystem;

class NeuTtsManagerTest : public ::testing::Test {
 protected:
  NeuTtsManagerTest() {
    // Every speech code scores 1.0, so the draws spread over all 64 codes. The end token jumps to
    // 40 after step 6. The prefill (step 0) and decode steps 1 to 6 each give a code, and step 7
    // ends, so the result holds 7 codes.
    script->logitsAt = [](int step) {
      std::vector<float> scores(neuttstest::vocabularySize, 0.0f);
      for (int c = 0; c < 64; ++c) scores[static_cast<std::size_t>(neuttstest::speech0 + c)] = 1.0f;
      if (step > 6) scores[neuttstest::speechEnd] = 40.0f;
      return scores;
    };
    // The folder is written before any hub registration, so a test can remove files before calling
    // publish().
    neuttstest::writeModelFolder(published.path(), script);
  }
  void publish() { hub.addFolder("Quenworks/neutts-2e-coreml", published.path()); }
  fs::path cached(const std::string& path) const { return cache.path() / "neutts-2e" / path; }

  std::shared_ptr<neuttstest::Script> script = std::make_shared<neuttstest::Script>();
  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory published;
  testsupport::TemporaryDirectory cache;
  // Captures log lines so tests can read them by category and level.
  testsupport::ScopedLogCapture log;
};

TEST_F(NeuTtsManagerTest, NewUserSpeaksAsEmilyHappyTwiceAlike) {
  publish();
  NeuTtsManager manager(cache.path(), neuttstest::smallConfig());
  // Same text, speaker, emotion and seed 42 both times, so the audio must match exactly.
  const auto first = manager.synthesize("Hello there.", "emily", "happy", 1.0f, 50, 42);
  const auto second = manager.synthesize("Hello there.", "emily", "happy", 1.0f, 50, 42);
  EXPECT_TRUE(manager.isInitialized());
  EXPECT_EQ(first.sampleRate, 24000);
  // The codec double emits 480 samples per code: 7 codes give 3360 samples.
  EXPECT_EQ(first.samples.size(), 7u * 480u);
  EXPECT_EQ(first.samples, second.samples);
  // The emotion's special token comes right after the text start token in the prompt.
  EXPECT_EQ(script->prompt[1], neuttstest::happy);
  const auto lines = log->messages("NeuTtsManager", quenvox::AppLogger::Level::info);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "NeuTTS-2E models ready");
  // 7 codes × 480 samples at 24000 Hz gives 0.14 s. Timings vary, so only their form is matched.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Synthesized 0\.14s \(7 codes\): prefill \d+ms, decode \d+\.\dms/token, codec \d+ms)")))
      << lines[1];

  // Loaded once for the manager's life; a warm cache costs no request.
  manager.initialize();
  // The request count after the first manager has loaded.
  const auto requests = hub.server.requests().size();
  NeuTtsManager again(cache.path(), neuttstest::smallConfig());
  again.initialize();
  // A second manager over the same cache adds no hub request.
  EXPECT_EQ(hub.server.requests().size(), requests);
  EXPECT_EQ(log->messages("NeuTtsModels", quenvox::AppLogger::Level::info).back(),
            "NeuTTS-2E assets found in cache at " + (cache.path() / "neutts-2e").string());
}

TEST_F(NeuTtsManagerTest, FetchesSpeakerSamplesAloneAndChecksThem) {
  publish();
  // A throwaway manager fills the cache.
  NeuTtsManager(cache.path(), neuttstest::smallConfig()).initialize();
  // A sample missing from the cache is fetched alone during the next load.
  fs::remove(cached("samples/paul.json"));
  NeuTtsManager(cache.path(), neuttstest::smallConfig()).initialize();
  EXPECT_TRUE(fs::exists(cached("samples/paul.json")));

  // A damaged cached sample is fetched once more when it is needed.
  std::ofstream(cached("samples/sophie.json")) << "{ damaged";
  NeuTtsManager manager(cache.path(), neuttstest::smallConfig());
  EXPECT_EQ(manager.synthesize("Hi.", "sophie").sampleRate, 24000);
  // After the refetch, the cached file decodes to the fixture text "Hi.".
  EXPECT_EQ(quenvox::NeuTtsPrompt::SpeakerReference::decode(platform::FileContents::readOrThrow(cached("samples/sophie.json"))).text,
            "Hi.");

  // A hub answer that is no sample never replaces the cached file.
  hub.addFile("Quenworks/neutts-2e-coreml", "samples/steven.json", R"({"codes": [70000], "text": "x"})");
  std::ofstream(cached("samples/steven.json")) << "{ damaged";
  EXPECT_EQ(expectError<quenvox::NeuTtsPromptError>([&] { manager.synthesize("Hi.", "steven"); }, &quenvox::NeuTtsPromptError::kind),
            quenvox::NeuTtsPromptError::Kind::malformedSpeakerReference);
  // The rejected download leaves the damaged cached bytes in place.
  EXPECT_EQ(platform::FileContents::readOrThrow(cached("samples/steven.json")), "{ damaged");
}

TEST_F(NeuTtsManagerTest, AMissingSampleOnTheHubFailsWithItsStatus) {
  // Removed before publishing, so the hub answers 404 for this sample.
  fs::remove(published.path() / "samples/paul.json");
  publish();
  NeuTtsManager manager(cache.path(), neuttstest::smallConfig());
  const auto error = expectError<quenvox::AssetDownloader::Error>([&] { manager.initialize(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->statusCode(), 404);
  EXPECT_EQ(error->description(), "neutts samples/paul.json");
  // emily's sample still lands in the cache although the load fails.
  EXPECT_TRUE(fs::exists(cached("samples/emily.json")));
  EXPECT_FALSE(manager.isInitialized());
}

}  // namespace
