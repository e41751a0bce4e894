// The StyleTTS2 manager from an empty cache with the local hub serving its bundles, the
// grapheme-to-phoneme assets and the lexicon: speaking text in the voice of a WAV file, the
// life cycle, a cache that costs no request, damaged side files fetched again, a lexicon that
// only costs itself, and the four ways to speak.

#include <gtest/gtest.h>

#include <thread>

#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/Shared/PhonemeChunker.hpp"
#include "Quenvox/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Manager.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "StyleTTS2ModelDoubles.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace quenvox {
namespace styletts2managertests {

namespace fs = std::filesystem;
using Kind = StyleTTS2Error::Kind;
using testsupport::expectError;

constexpr const char* styleRepo = "Quenworks/StyleTTS-2-coreml";
constexpr const char* kokoroRepo = "Quenworks/kokoro-82m-coreml";

// Answers every word with its letters as phonemes, so words outside the lexicon still speak.
class LetterG2P : public G2PPhonemizer {
 public:
  int loads = 0;
  void ensureModelsAvailable() override { ++loads; }
  std::optional<std::vector<std::string>> phonemize(const std::string& word) override {
    std::vector<std::string> tokens;
    for (const char c : word) tokens.emplace_back(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return tokens;
  }
};

class StyleTTS2ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    styletts2testsupport::writeStageBundles(published.path() / "styletts2", recorder);
    hub.addFolder(styleRepo, published.path() / "styletts2", "iteration_3/compiled");
    styletts2testsupport::writeG2PAssets(published.path() / "g2p");
    hub.addFolder(kokoroRepo, published.path() / "g2p");
    hub.addFile(kokoroRepo, "us_lexicon_cache.json", styletts2testsupport::lexiconJSON());
    testsupport::writeFile(reference, testsupport::wavFile(testsupport::sine(220, 0.5, 16000), 1, 16000));
  }
  fs::path cacheRoot() const { return home.path() / ".cache" / "quenvox" / "Models"; }
  std::size_t requests() const { return hub.server.requests().size(); }
  std::unique_ptr<StyleTTS2Manager> manager(std::optional<fs::path> directory = std::nullopt) {
    return std::make_unique<StyleTTS2Manager>(directory, platform::MLComputeUnits::cpuOnly, g2p);
  }

  testsupport::TemporaryDirectory home, published;
  const testsupport::ScopedEnvironment homeGuard{"HOME", home.path().string()};
  quenvoxtests::FakeHub hub;
  std::shared_ptr<testsupport::BundleRecorder> recorder = std::make_shared<testsupport::BundleRecorder>();
  std::shared_ptr<LetterG2P> g2p = std::make_shared<LetterG2P>();
  fs::path reference = published.path() / "voice.wav";
};

TEST_F(StyleTTS2ManagerTest, ANewUserSpeaksTwoSentencesInTheVoiceOfAWavFile) {
  auto speaker = manager();
  EXPECT_FALSE(speaker->isAvailable());
  speaker->initialize();
  EXPECT_TRUE(speaker->isAvailable());
  EXPECT_TRUE(fs::exists(cacheRoot() / "styletts2" / "decoder_upsample_fp16.mlmodelc"));
  EXPECT_TRUE(fs::exists(cacheRoot() / "kokoro" / "g2p_vocab.json"));
  EXPECT_TRUE(fs::exists(cacheRoot() / "kokoro" / "us_lexicon_cache.json"));
  EXPECT_FALSE(fs::exists(cacheRoot() / "styletts2" / "bert_fp16_t64.mlmodelc"));  // buckets wait for need

  const auto samples = speaker->synthesize("Hello world. This is a test.", reference, 0.3f, 0.7f, 42);
  // "həloʊ wɜɹld . ðɪs ɪz ə tɛst ." with the pad: two frames of 300 samples per id, less the tail.
  const auto ids = StyleTTS2TextCleaner::encode("h\u0259lo\u028A w\u025C\u0279ld . \u00F0\u026As \u026Az \u0259 t\u025Bst .", true);
  EXPECT_EQ(samples.size(), 600 * ids.size() - 50);
  EXPECT_EQ(recorder->last("text_encoder_fp16.mlmodelc").at("tokens"), std::vector<float>(ids.begin(), ids.end()));
  // The reference went through the converter at 24 kHz: 0.5 s gives 12000 samples, 41 frames.
  EXPECT_EQ(recorder->last("ref_encoder_fp16.mlmodelc").at("mel").size(), 80u * 41u);

  // The same text, voice, weights and seed feed the models the same noise.
  const auto noise = recorder->last("fused_diffusion_sampler_fp16.mlmodelc").at("noise_init");
  EXPECT_EQ(speaker->synthesize("Hello world. This is a test.", reference, 0.3f, 0.7f, 42), samples);
  EXPECT_EQ(recorder->last("fused_diffusion_sampler_fp16.mlmodelc").at("noise_init"), noise);

  // Once on disk, nothing more is asked of the hub.
  const std::size_t before = requests();
  auto again = manager();
  again->initialize();
  EXPECT_EQ(requests(), before);
  again->initialize();  // a no-op when ready
  EXPECT_EQ(g2p->loads, 2);
}

TEST_F(StyleTTS2ManagerTest, LongTextIsCutIntoPiecesSpokenWithOneSeed) {
  auto speaker = manager();
  speaker->initialize();
  std::string text, phonemes;
  for (int i = 0; i < 30; ++i) {
    text += "hello world ";
    phonemes += std::string(i ? " " : "") + "h\u0259lo\u028A w\u025C\u0279ld";
  }
  const auto pieces = PhonemeChunker::chunk(phonemes, 255);
  ASSERT_EQ(pieces.size(), 2u);
  std::size_t expected = 0;
  for (const auto& piece : pieces) expected += 600 * StyleTTS2TextCleaner::encode(piece, true).size() - 50;
  EXPECT_EQ(speaker->synthesize(text, reference, 0.3f, 0.7f, 9).size(), expected);
  EXPECT_TRUE(fs::exists(cacheRoot() / "styletts2" / "bert_fp16_t256.mlmodelc"));  // fetched on first need

  // IPA is never cut: 256 symbols and the pad need a bucket that does not exist.
  EXPECT_EQ(expectError<StyleTTS2Error>([&] { speaker->synthesizeIpa(std::string(256, 'a'), reference); },
                                        &StyleTTS2Error::kind),
            Kind::noBucketAvailable);
}

TEST_F(StyleTTS2ManagerTest, LifeCycleAndTheOtherWaysToSpeak) {
  auto speaker = manager();
  const std::vector<std::int32_t> ids{0, 50, 83};
  const std::vector<std::function<void()>> calls{
      [&] { speaker->synthesize("hello", reference); }, [&] { speaker->synthesizeIpa("hə", reference); },
      [&] { speaker->synthesize(ids, reference); }, [&] { speaker->synthesize(ids, std::vector<float>(80, 0), 1); },
      [&] { speaker->referenceMel(reference); }};
  for (const auto& call : calls) EXPECT_EQ(expectError<StyleTTS2Error>(call, &StyleTTS2Error::kind), Kind::notInitialized);

  speaker->initialize();
  const auto mel = speaker->referenceMel(reference);
  EXPECT_EQ(mel.frames, 41);
  const auto fromMel = speaker->synthesize(ids, mel.mel, mel.frames, 0.3f, 0.7f, 5);
  EXPECT_EQ(speaker->synthesize(ids, reference, 0.3f, 0.7f, 5), fromMel);
  EXPECT_EQ(speaker->synthesizeIpa("h\u0259", reference, 0.3f, 0.7f, 5), fromMel);
  EXPECT_EQ(fromMel.size(), 600u * 3u - 50u);
  // The public ids-and-mel entry refuses what the models cannot take.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { speaker->synthesize(std::vector<std::int32_t>{}, mel.mel, mel.frames); },
           [&] { speaker->synthesize(std::vector<std::int32_t>{0, 177}, mel.mel, mel.frames); },
           [&] { speaker->synthesize(ids, std::vector<float>(81, 0), 1); },
           [&] { speaker->synthesize(ids, mel.mel, mel.frames + 1); }}) {
    EXPECT_EQ(expectError<StyleTTS2Error>(call, &StyleTTS2Error::kind), Kind::invalidTensorShape);
  }

  // Reference files: not audio is refused, audio without samples is a one-frame mel.
  const fs::path notAudio = published.path() / "notes.wav";
  testsupport::writeFile(notAudio, "this is not audio");
  const auto refused = expectError<StyleTTS2Error>([&] { speaker->referenceMel(notAudio); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind(), Kind::unsupportedReferenceAudio);
  const fs::path empty = published.path() / "empty.wav";
  testsupport::writeFile(empty, testsupport::wavFile({}, 1, 24000));
  EXPECT_EQ(speaker->referenceMel(empty).frames, 1);

  speaker->cleanup();
  EXPECT_FALSE(speaker->isAvailable());
  EXPECT_EQ(expectError<StyleTTS2Error>([&] { speaker->synthesize(ids, reference); }, &StyleTTS2Error::kind), Kind::notInitialized);
  speaker->initialize();
  EXPECT_TRUE(speaker->isAvailable());
}

TEST_F(StyleTTS2ManagerTest, CallsAtTheSameTimeGetTheSameSpeech) {
  auto speaker = manager();
  speaker->initialize();
  const auto mel = speaker->referenceMel(reference);
  const std::vector<std::int32_t> ids(70, 43);  // a bucket that loads on first need, raced for
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = speaker->synthesize(ids, mel.mel, mel.frames, 0.3f, 0.7f, 11); });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(results[0].size(), 600u * 70u - 50u);
  for (const auto& result : results) EXPECT_EQ(result, results[0]);
}

TEST_F(StyleTTS2ManagerTest, ALexiconWithoutUsableEntriesOnlyCostsTheLexicon) {
  hub.addFile(kokoroRepo, "us_lexicon_cache.json", R"({"lower": {"x": ["€"]}, "caseSensitive": {}})");
  testsupport::ScopedLogCapture capture;
  auto speaker = manager();
  speaker->initialize();
  EXPECT_TRUE(speaker->isAvailable());
  int warnings = 0;
  for (const auto& entry : capture->systemLog()) {
    if (entry.category == "StyleTTS2Manager" && entry.level == AppLogger::Level::warning) {
      ++warnings;
      EXPECT_TRUE(entry.message.starts_with("Lexicon cache load failed (")) << entry.message;
      EXPECT_TRUE(entry.message.ends_with("); falling back to G2P-only path")) << entry.message;
    }
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_FALSE(speaker->synthesize("hello", reference).empty());  // letters from the model double
}

TEST_F(StyleTTS2ManagerTest, DamagedSideFilesAreFetchedAgainAndBadOnesNeverKept) {
  // A cached lexicon and vocabulary that do not decode are replaced from the hub.
  manager()->initialize();
  testsupport::writeFile(cacheRoot() / "kokoro" / "us_lexicon_cache.json", "<html>error</html>");
  testsupport::writeFile(cacheRoot() / "kokoro" / "g2p_vocab.json", "{\"grapheme_to");
  auto speaker = manager();
  speaker->initialize();
  EXPECT_EQ(testsupport::readFile(cacheRoot() / "kokoro" / "us_lexicon_cache.json"), styletts2testsupport::lexiconJSON());
  EXPECT_NE(testsupport::readFile(cacheRoot() / "kokoro" / "g2p_vocab.json"), "{\"grapheme_to");

  // A hub that answers the lexicon with an error page leaves no file behind: the manager is
  // ready without its lexicon, and the next initialisation asks again.
  fs::remove(cacheRoot() / "kokoro" / "us_lexicon_cache.json");
  hub.addFile(kokoroRepo, "us_lexicon_cache.json", "<html>rate limited</html>");
  auto degraded = manager();
  EXPECT_NO_THROW(degraded->initialize());
  EXPECT_TRUE(degraded->isAvailable());
  EXPECT_FALSE(fs::exists(cacheRoot() / "kokoro" / "us_lexicon_cache.json"));
  hub.addFile(kokoroRepo, "us_lexicon_cache.json", styletts2testsupport::lexiconJSON());
  manager()->initialize();
  EXPECT_TRUE(fs::exists(cacheRoot() / "kokoro" / "us_lexicon_cache.json"));

  // No lexicon on the hub at all is a failed download.
  fs::remove(cacheRoot() / "kokoro" / "us_lexicon_cache.json");
  const testsupport::TemporaryDirectory elsewhere;
  const testsupport::ScopedEnvironment otherHome{"HOME", elsewhere.path().string()};
  hub.addFile(kokoroRepo, "unrelated.txt", "x");
  const testsupport::ScopedSetting mapped(ModelRegistry::repoOverrides, ModelRegistry::setRepoOverrides,
                                          std::map<std::string, std::string>{{kokoroRepo, "Quenworks/missing"}});
  const auto error = expectError<StyleTTS2Error>([&] { StyleTTS2ResourceDownloader::ensureLexiconCache(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::downloadFailed);
  EXPECT_TRUE(error->text().starts_with("us_lexicon_cache.json: Unexpected response (status 404)")) << error->text();
}

TEST_F(StyleTTS2ManagerTest, ACallerFolderHoldsTheBundlesAndAssetsButNotTheLexicon) {
  const testsupport::TemporaryDirectory mine;
  auto speaker = manager(mine.path());
  speaker->initialize();
  EXPECT_TRUE(fs::exists(mine.path() / "styletts2" / "text_encoder_fp16.mlmodelc"));
  EXPECT_TRUE(fs::exists(mine.path() / "kokoro" / "G2PEncoder.mlmodelc"));
  EXPECT_TRUE(fs::exists(cacheRoot() / "kokoro" / "us_lexicon_cache.json"));
  EXPECT_FALSE(fs::exists(cacheRoot() / "styletts2"));

  // Without the hub's bundles a fresh cache cannot initialise: the download's error, named.
  const testsupport::TemporaryDirectory other;
  const testsupport::ScopedSetting offline(ModelHub::offlineMode, ModelHub::setOfflineMode, true);
  const auto error = expectError<StyleTTS2Error>([&] { manager(other.path())->initialize(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::downloadFailed);
}

TEST_F(StyleTTS2ManagerTest, DownloadsFetchOnlyWhatIsMissing) {
  const auto fetched = [&](const std::string& bundle) {
    std::size_t count = 0;
    for (const auto& request : hub.server.requests()) count += request.path.find("/" + bundle + "/") != std::string::npos;
    return count;
  };
  const fs::path folder = StyleTTS2ResourceDownloader::ensureDefaultModels(std::nullopt);
  EXPECT_EQ(folder, cacheRoot() / "styletts2");
  EXPECT_GT(fetched("decoder_pre_fp16.mlmodelc"), 0u);
  EXPECT_EQ(fetched("bert_fp16_t64.mlmodelc"), 0u);

  // One bundle gone: only its files are fetched again.
  fs::remove_all(folder / "decoder_pre_fp16.mlmodelc");
  const std::size_t preBefore = fetched("decoder_pre_fp16.mlmodelc");
  const std::size_t textBefore = fetched("text_encoder_fp16.mlmodelc");
  StyleTTS2ResourceDownloader::ensureDefaultModels(std::nullopt);
  EXPECT_EQ(fetched("decoder_pre_fp16.mlmodelc"), 2 * preBefore);
  EXPECT_EQ(fetched("text_encoder_fp16.mlmodelc"), textBefore);

  // A bucket brings its two bundles and nothing of the others; a second call asks nothing.
  StyleTTS2ResourceDownloader::ensureBucket(128, folder);
  EXPECT_TRUE(fs::exists(folder / "bert_fp16_t128.mlmodelc"));
  EXPECT_TRUE(fs::exists(folder / "fused_diffusion_sampler_fp16_t128.mlmodelc"));
  EXPECT_FALSE(fs::exists(folder / "bert_fp16_t64.mlmodelc"));
  const std::size_t before = requests();
  StyleTTS2ResourceDownloader::ensureBucket(128, folder);
  EXPECT_EQ(requests(), before);
  EXPECT_EQ(expectError<StyleTTS2Error>([&] { StyleTTS2ResourceDownloader::ensureBucket(100, folder); }, &StyleTTS2Error::kind),
            Kind::noBucketAvailable);

  // A hub without the bucket: the download's failure, named after the bucket.
  const testsupport::TemporaryDirectory bare;
  const testsupport::ScopedSetting offline(ModelHub::offlineMode, ModelHub::setOfflineMode, true);
  const auto error = expectError<StyleTTS2Error>([&] { StyleTTS2ResourceDownloader::ensureBucket(64, bare.path() / "styletts2"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::downloadFailed);
  EXPECT_TRUE(error->text().starts_with("bucket T=64 \u2014 ")) << error->text();
}

}  // namespace styletts2managertests
}  // namespace quenvox
