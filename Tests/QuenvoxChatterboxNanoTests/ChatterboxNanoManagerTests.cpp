/*
 * Runs ChatterboxNanoManager against a fake model hub that serves a published nano model folder
 * holding both output capacities. Each test works in a fresh temporary cache and captures the log.
 * The tests cover lazy loading on first synthesis and download of only the chosen capacity. They
 * also cover idempotent initialization, retry after a failed load, refetching of damaged cached
 * bundles, and writing a WAV file only after a successful synthesis. The model doubles follow a
 * fixed token script, so every synthesis yields a predictable number of samples.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "ChatterboxNanoModelDoubles.hpp"
#include "Platform/Core/Error.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/Shared/AudioWAV.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
namespace names = quenvox::ModelNames::ChatterboxNano;
using quenvox::ChatterboxError;
using quenvox::ChatterboxNanoManager;
using Capacity = quenvox::ChatterboxNanoOutputCapacity;
using testsupport::expectError;

// The fake hub serves the published folder under this id, which is the raw value of
// Repo::chatterboxNano in the RepoTests table.
const std::string nanoRepo = "Quenworks/chatterbox-nano-coreml";

// Reads in binary mode so that the bytes of a WAV file compare exactly.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The hub publishes both capacities; the script speaks five tokens, then stops.
class ChatterboxNanoManagerTest : public ::testing::Test {
 protected:
  // Publishes the model doubles for both capacities and registers them with the hub. Each manager
  // then downloads from this folder into the empty cache.
  ChatterboxNanoManagerTest() {
    chatterboxnanotest::writeNanoModelFolder(published.path(), config, script, 3, {Capacity::standard, Capacity::extended});
    hub.addFolder(nanoRepo, published.path());
  }

  // Each call builds a new manager over the same cache directory, so a later manager finds the
  // bundles that an earlier one fetched.
  ChatterboxNanoManager manager(Capacity capacity = Capacity::standard) const {
    return ChatterboxNanoManager(capacity, cache.path(), config);
  }
  // "chatterbox-nano" is the folder name of the repository in the RepoTests table.
  fs::path repoDir() const { return cache.path() / "chatterbox-nano"; }
  std::vector<std::string> infoLines() const {
    return log->messages("ChatterboxNanoManager", quenvox::AppLogger::Level::info);
  }

  // Five token ids. The tests expect 8 × 960 = 7680 samples for them; at 24000 Hz that is 0.32 s,
  // matching the "0.32s (8 tokens)" log line.
  std::shared_ptr<chatterboxnanotest::NanoScript> script = chatterboxnanotest::nanoScriptOf({100, 101, 102, 103, 104});
  quenvox::ChatterboxNanoConfig config = chatterboxnanotest::smallNanoConfig();
  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory cache;
  testsupport::TemporaryDirectory published;
  testsupport::ScopedLogCapture log;
};

// The first synthesize loads the models, so the manager reports uninitialized before it. Equal
// seeds (42) must give identical samples. The three info lines are the ready message plus one line
// per synthesis, and only the first of those synthesis lines is pattern-checked.
TEST_F(ChatterboxNanoManagerTest, NewUserSpeaksAnEnglishSentenceTwiceAlike) {
  auto nano = manager();
  EXPECT_FALSE(nano.isInitialized());
  const auto first = nano.synthesize("Hello there, how are you today?", 0.8f, 1000, 0.95f, 1.2f, 42);
  const auto second = nano.synthesize("Hello there, how are you today?", 0.8f, 1000, 0.95f, 1.2f, 42);
  EXPECT_TRUE(nano.isInitialized());
  EXPECT_EQ(first.sampleRate, 24000);
  EXPECT_EQ(first.samples.size(), 8u * 960u);  // five tokens and the silence tail
  EXPECT_EQ(first.samples, second.samples);
  EXPECT_TRUE(fs::exists(repoDir() / names::flowFile));
  EXPECT_FALSE(fs::exists(repoDir() / names::flowFileExtended)) << "only the standard set is fetched";
  const auto lines = infoLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Chatterbox Nano models ready (standard capacity)");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(Synthesized 0\.32s \(8 tokens\): prefill \d+ms, decode \d+\.\dms/token, flow \d+ms, vocoder \d+ms)")))
      << lines[1];
}

// A second initialize on a loaded manager must make no hub requests, report no progress and log no
// second ready line. The extended capacity fetches only the extended flow and vocoder bundles.
TEST_F(ChatterboxNanoManagerTest, AnExtendedManagerLoadsItsOwnBundlesOnce) {
  auto nano = manager(Capacity::extended);
  EXPECT_EQ(nano.outputCapacity(), Capacity::extended);
  int progressCalls = 0;
  nano.initialize([&](const quenvox::DownloadProgress&) { ++progressCalls; });
  EXPECT_GT(progressCalls, 0);
  EXPECT_TRUE(fs::exists(repoDir() / names::flowFileExtended));
  EXPECT_TRUE(fs::exists(repoDir() / names::vocoderFileExtended));
  EXPECT_FALSE(fs::exists(repoDir() / names::flowFile));
  EXPECT_EQ(infoLines(), std::vector<std::string>{"Chatterbox Nano models ready (extended capacity)"});

  const auto requests = hub.server.requests().size();
  progressCalls = 0;
  nano.initialize([&](const quenvox::DownloadProgress&) { ++progressCalls; });
  EXPECT_EQ(progressCalls, 0);
  EXPECT_EQ(hub.server.requests().size(), requests);
  EXPECT_EQ(infoLines().size(), 1u);
  const auto audio = nano.synthesize("Hi.");
  EXPECT_EQ(audio.sampleRate, 24000);
  EXPECT_EQ(audio.samples.size(), 8u * 960u);
}

// While offline mode is set, the download fails with networkDisabled and the manager stays
// unloaded. Once the setting's scope ends, the next synthesize loads the models and succeeds
// without a new manager.
TEST_F(ChatterboxNanoManagerTest, AFailedLoadLeavesTheManagerUnloadedAndTheNextCallTriesAgain) {
  auto nano = manager();
  {
    testsupport::ScopedSetting offline(quenvox::ModelHub::offlineMode, quenvox::ModelHub::setOfflineMode, true);
    const auto error = expectError<quenvox::DownloadError>([&] { nano.synthesize("Hi."); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), quenvox::DownloadError::Kind::networkDisabled);
    EXPECT_FALSE(nano.isInitialized());
  }
  EXPECT_EQ(nano.synthesize("Hi.").samples.size(), 8u * 960u);
}

// Each case damages a different bundle: either a file is missing, or a manifest cannot be parsed.
// Offline, initialization must fail without a request to the hub. Online, a fresh manager
// refetches the damaged bundle and then synthesizes normally.
TEST_F(ChatterboxNanoManagerTest, ABrokenBundleInTheCacheIsFetchedAgainOnceButNotOffline) {
  const struct {
    std::string name;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"an interrupted download", [](const fs::path& repo) { fs::remove(repo / names::flowFile / "coremldata.bin"); }},
      {"a bundle that fails to load",
       [](const fs::path& repo) { std::ofstream(repo / names::decodeFile / "manifest.json") << "{ not json"; }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The cache is rebuilt from the published folder before each case, so every case starts from a
    // complete cache with only its own damage.
    fs::remove_all(repoDir());
    fs::copy(published.path(), repoDir(), fs::copy_options::recursive);
    test.damage(repoDir());
    {
      testsupport::ScopedSetting offline(quenvox::ModelHub::offlineMode, quenvox::ModelHub::setOfflineMode, true);
      const auto before = hub.server.requests().size();
      EXPECT_TRUE(expectError<platform::Error>([&] { manager().initialize(); }, &platform::Error::localizedDescription));
      EXPECT_EQ(hub.server.requests().size(), before);
    }
    auto nano = manager();
    nano.initialize();
    EXPECT_TRUE(nano.isInitialized());
    EXPECT_EQ(nano.synthesize("Hi.").samples.size(), 8u * 960u);
  }
  // Checked after the loop because only the second case corrupts the decode bundle's manifest,
  // which produces this log line.
  EXPECT_TRUE(log->logged("Bundle " + std::string(names::decodeFile) + " failed to load"));
}

// A synthesis error must leave the earlier file byte-for-byte unchanged and leave no other entry
// in the directory. A successful call must write exactly the WAV bytes of the same synthesis.
TEST_F(ChatterboxNanoManagerTest, WritingToAFileReplacesTheOldOneOnlyAfterASuccessfulSynthesis) {
  testsupport::TemporaryDirectory out;
  const auto file = out.path() / "speech.wav";
  std::ofstream(file) << "the previous take";
  auto nano = manager();

  // 600 letters do not fit the prefill window.
  EXPECT_EQ(expectError<ChatterboxError>([&] { nano.synthesizeToFile(std::string(600, 'b'), file); },
                                         &ChatterboxError::kind),
            ChatterboxError::Kind::textTooLong);
  // A synthesis error such as textTooLong does not unload the models, unlike the load failure in
  // the earlier test.
  EXPECT_TRUE(nano.isInitialized()) << "a synthesis failure keeps the models";
  EXPECT_EQ(readAll(file), "the previous take");
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1) << "no temporary left";

  // Both calls use seed 5, so the samples encoded below match what synthesizeToFile wrote.
  nano.synthesizeToFile("Hello there.", file, 0.8f, 1000, 0.95f, 1.2f, 5);
  const auto samples = nano.synthesize("Hello there.", 0.8f, 1000, 0.95f, 1.2f, 5).samples;
  const auto expected = quenvox::AudioWAV::data(samples, 24000, false);
  EXPECT_EQ(readAll(file), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(readAll(file).substr(0, 4), "RIFF");
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

}  // namespace
