// The LuxTTS manager and its downloads with the local hub serving doubles of the bundles: a
// new user cloning a WAV prompt into a 48 kHz WAV file, the life cycle, a cache that costs no
// request, partial caches and hub failures, and the phoneme and identifier roads agreeing.

#include <gtest/gtest.h>

#include <fstream>

#include "LuxTtsModelDoubles.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/Shared/AudioWAV.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsManager.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsResourceDownloader.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace quenvox {
namespace luxttsmanagertests {

namespace fs = std::filesystem;
using Kind = LuxTtsError::Kind;
using testsupport::expectError;

constexpr const char* luxRepo = "Quenworks/luxtts-coreml";

class LuxTtsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    luxttstestsupport::writeLuxBundles(published.path() / "luxtts", "gpu", recorder);
    hub.addFolder(luxRepo, published.path() / "luxtts");
    testsupport::writeFile(prompt, testsupport::wavFile(testsupport::sine(220, 2.0, 16000), 1, 16000));
  }
  fs::path cacheRoot() const { return home.path() / ".cache" / "quenvox" / "Models"; }
  std::size_t requests() const { return hub.server.requests().size(); }

  testsupport::TemporaryDirectory home, published;
  const testsupport::ScopedEnvironment homeGuard{"HOME", home.path().string()};
  quenvoxtests::FakeHub hub;
  std::shared_ptr<testsupport::BundleRecorder> recorder = std::make_shared<testsupport::BundleRecorder>();
  fs::path prompt = published.path() / "voice.wav";
};

// A new user's path: with no folder given, downloadAndCreate fetches the "gpu" variant from the
// hub into cacheRoot() before the manager is usable.
TEST_F(LuxTtsManagerTest, ANewUserClonesATwoSecondPromptIntoA48kHzWavFile) {
  // Passing std::nullopt as the folder makes the manager download from the hub instead of reading
  // a given folder.
  auto manager = LuxTtsManager::downloadAndCreate(std::nullopt, "gpu");
  ASSERT_TRUE(manager->isAvailable());
  EXPECT_TRUE(fs::exists(cacheRoot() / "luxtts" / "gpu" / "FmDecoder.mlmodelc"));
  // The third meeting starts at ten, in the voice of "this is my voice and it sounds like this".
  const auto result = manager->synthesize("ðə θˈɜrd mˈitɪŋ stˈɑrts æt tˈɛn",
                                          prompt, "ðɪs ɪz maɪ vˈɔɪs ænd ɪt sˈaʊndz lˈaɪk ðɪs",
                                          1.0f, 42);
  EXPECT_EQ(result.sampleRate, 48000);
  // 48000 samples at 24 kHz give 188 frames, matching the synthesizer tests' 25600 samples giving
  // 100 (256 samples a frame, rounded up).
  EXPECT_EQ(result.promptFrames, 188);  // two seconds at 24 kHz
  ASSERT_FALSE(result.samples.empty());
  const fs::path out = published.path() / "spoken.wav";
  const auto bytes = AudioWAV::data(result.samples, result.sampleRate, false);
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Reading the written file back at the same 48 kHz rate yields exactly as many samples, so the
  // file holds every generated sample.
  const auto heard = AudioConverter(48000.0).resampleAudioFile(out);
  EXPECT_EQ(heard.size(), result.samples.size());
}

TEST_F(LuxTtsManagerTest, ANewUserSpeaksEnglishTextInTheVoiceOfAWavFile) {
  auto manager = LuxTtsManager::downloadAndCreate(std::nullopt, "gpu");
  // The text road phonemizes both the text and the transcript inside the manager, so the caller
  // passes plain English.
  const auto result = manager->synthesizeText("The 3rd meeting starts at 10.", prompt,
                                              "This is my voice, and it sounds like this.", 1.0f, 42);
  EXPECT_EQ(result.sampleRate, 48000);
  EXPECT_GT(result.generatedFrames, 100);
  const fs::path out = published.path() / "meeting.wav";
  const auto bytes = AudioWAV::data(result.samples, result.sampleRate, false);
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(AudioConverter(48000.0).resampleAudioFile(out).size(), result.samples.size());
}

TEST_F(LuxTtsManagerTest, TextPhonemeAndIdentifierRoadsAgreeAndTheConverterOutlivesCleanup) {
  LuxTtsManager manager(std::nullopt, "gpu");
  // Text synthesis refuses with notInitialized before initialize(), yet the English G2P on the
  // next line needs no model file.
  EXPECT_EQ(expectError<LuxTtsError>([&] { manager.synthesizeText("Hello.", prompt, "Hello."); })->kind(), Kind::notInitialized);
  const auto g2p = manager.englishG2p();  // works without any model file
  manager.initialize();
  const std::string text = "Dr. Smith read 2 books.", transcript = "This is my voice, and it sounds like this.";
  const auto byText = manager.synthesizeText(text, prompt, transcript, 1.0f, 11);
  // Phonemizing both strings by hand with the same G2P and seed must give bit-identical samples,
  // so synthesizeText adds nothing but phonemization.
  const auto byPhonemes = manager.synthesize(g2p->phonemize(text), prompt, g2p->phonemize(transcript), 1.0f, 11);
  EXPECT_EQ(byText.samples, byPhonemes.samples);
  manager.cleanup();
  // cleanup() unloads the models but keeps the same G2P object; the pointers compare equal.
  EXPECT_EQ(manager.englishG2p(), g2p);
}

TEST_F(LuxTtsManagerTest, LifeCycleAndACacheThatCostsNoRequest) {
  LuxTtsManager manager(std::nullopt, "gpu");
  EXPECT_FALSE(manager.isAvailable());
  // Both the phoneme-string and identifier overloads check initialization before they read the
  // prompt.
  EXPECT_EQ(expectError<LuxTtsError>([&] { manager.synthesize("abc", prompt, "abc"); })->kind(), Kind::notInitialized);
  EXPECT_EQ(expectError<LuxTtsError>([&] { manager.synthesize(std::vector<std::int64_t>{1}, prompt, {1}); })->kind(),
            Kind::notInitialized);
  manager.initialize();
  EXPECT_TRUE(manager.isAvailable());
  const std::size_t afterDownload = requests();
  // A second initialize() with everything cached sends no further request to the hub.
  manager.initialize();
  EXPECT_EQ(requests(), afterDownload);
  // Initializing loads the bundles without running the text encoder, so the recorder holds no
  // call.
  EXPECT_EQ(recorder->count("TextEncoder"), 0);

  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(expectError<LuxTtsError>([&] { manager.synthesize(std::vector<std::int64_t>{1}, prompt, {1}); })->kind(),
            Kind::notInitialized);
  // cleanup() leaves the downloaded files on disk, so re-initializing reads the cache and the hub
  // request count stays unchanged.
  manager.initialize();
  EXPECT_EQ(requests(), afterDownload);
  EXPECT_NO_THROW(manager.synthesize("abcdefgh", prompt, "hello"));
}

TEST_F(LuxTtsManagerTest, PhonemeAndIdentifierRoadsAgreeAndPromptsAreChecked) {
  LuxTtsManager manager(std::nullopt, "gpu");
  manager.initialize();
  const auto byPhonemes = manager.synthesize("abcdefgh", prompt, "hello", 1.0f, 5);
  // tokens.txt maps a to z onto 1 to 26, so "abcdefgh" is 1 to 8 and "hello" is 8, 5, 12, 12, 15;
  // both roads feed the encoder the same identifiers.
  const auto byIds = manager.synthesize(std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}, prompt, {8, 5, 12, 12, 15}, 1.0f, 5);
  EXPECT_EQ(byPhonemes.samples, byIds.samples);

  const fs::path missing = published.path() / "nowhere.wav";
  const auto error = expectError<LuxTtsError>([&] { manager.synthesize("abc", missing, "abc"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::invalidPromptAudio);
  // Only the prefix is fixed: the missing path, then whatever reason the loader gives after ": ".
  EXPECT_TRUE(error->message().starts_with("cannot load " + missing.string() + ": ")) << error->message();

  // Digits have no entry in tokens.txt, so "123" yields no identifiers; the error leaves the
  // manager initialised.
  const auto unknown = expectError<LuxTtsError>([&] { manager.synthesize("123", prompt, "hello"); });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->message(), "text produced no tokens");
  EXPECT_TRUE(manager.isAvailable());
}

TEST_F(LuxTtsManagerTest, PartialCachesAndHubFailures) {
  // Everything but "config.json" cached: the hub is still asked.
  luxttstestsupport::writeLuxBundles(cacheRoot() / "luxtts", "gpu", recorder);
  // With only config.json missing, the cache counts as incomplete, so ensureModels makes requests
  // and restores the file.
  fs::remove(cacheRoot() / "luxtts" / "config.json");
  LuxTtsResourceDownloader::ensureModels(std::nullopt, "gpu");
  EXPECT_GT(requests(), 0u);
  EXPECT_TRUE(fs::exists(cacheRoot() / "luxtts" / "config.json"));

  // A decoder that does not load is named, and the encoder loaded before it stays.
  testsupport::writeBrokenBundle(cacheRoot() / "luxtts" / "gpu", "FmDecoder.mlmodelc", testsupport::BundleFault::failsToLoad);
  LuxTtsModelStore store(std::nullopt, "gpu");
  const auto broken = expectError<LuxTtsError>([&] { store.loadIfNeeded(); });
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->kind(), Kind::corruptedModel);
  // The message is the bundle path relative to the variant's parent folder, naming the variant and
  // the bundle that failed.
  EXPECT_EQ(broken->message(), "gpu/FmDecoder.mlmodelc");
  // The encoder loaded before the failure stays reachable, while the decoder slot is left empty.
  EXPECT_NO_THROW(store.textEncoder());
  EXPECT_EQ(expectError<LuxTtsError>([&] { store.fmDecoder(); })->kind(), Kind::notInitialized);

  // A repository the hub does not know is a download failure; the manager stays uninitialised.
  quenvoxtests::FakeHub emptyHub;
  testsupport::TemporaryDirectory empty;
  // A given empty folder with the "ane" variant cannot be filled from the hub, so initialize()
  // throws downloadFailed.
  LuxTtsManager manager(empty.path(), "ane");
  const auto failed = expectError<LuxTtsError>([&] { manager.initialize(); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), Kind::downloadFailed);
  EXPECT_FALSE(manager.isAvailable());
}

}  // namespace luxttsmanagertests
}  // namespace quenvox
