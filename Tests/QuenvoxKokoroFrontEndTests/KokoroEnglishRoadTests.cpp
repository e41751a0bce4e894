// The English road of the Kokoro manager over the local hub, the stage doubles, a small lexicon
// and a double of the neural model: text to WAV, the phonemizer built once and kept only over a
// loaded lexicon, custom overrides, clean-up and the preload.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Quenvox/TTS/G2P/G2PPhonemizer.hpp"
#include "Quenvox/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovManager.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Kokoro/KokoroFixtures.hpp"
#include "Support/ScopedSetting.hpp"

namespace {

using namespace quenvox;
using kokorotests::KokoroHub;
namespace fs = std::filesystem;

class RoadEnglishModelDouble : public G2PPhonemizer {
 public:
  void ensureModelsAvailable() override { ++loads; }
  std::optional<std::vector<std::string>> phonemize(const std::string& word) override {
    keys.push_back(word);
    if (word == "boom") throw ZoruviVovError::downloadFailed("model gone");
    return std::vector<std::string>{"ə"};
  }
  int loads = 0;
  std::vector<std::string> keys;
};

const std::string roadLexicon = R"({"lower": {"hello": ["h", "ə", "l", "o"], "world": ["w", "ə", "ɹ", "l", "d"]},
                                    "caseSensitive": {"A": ["e"]}})";

// The local hub with a vocabulary that can speak "," and the English lexicon at the root, and a
// home folder whose synthesis cache the manager and the downloader share.
struct EnglishRoad {
  EnglishRoad() {
    nlohmann::json vocab = nlohmann::json::parse(kokorotests::vocabJSON());
    vocab[","] = 32;
    testsupport::writeFile(hub.served.path() / "ANE/vocab.json", vocab.dump());
    hub.publish(hub.served.path() / "ANE", "ANE");
    hub.hub.addFile(KokoroHub::repository, "us_lexicon_cache.json", roadLexicon);
  }
  fs::path shared() const { return home.path() / ".cache/quenvox/Models/kokoro"; }
  void refuseLexicon() {
    hub.hub.server.route(quenvoxtests::FakeHub::resolvePath(KokoroHub::repository, "us_lexicon_cache.json"),
                         [](const testsupport::LocalHttpServer::Request&) {
                           return testsupport::LocalHttpServer::Response::text(404, "gone");
                         });
  }

  KokoroHub hub;
  testsupport::TemporaryDirectory home;
  testsupport::ScopedEnvironment homeVariable{"HOME", home.path().string()};
  std::shared_ptr<RoadEnglishModelDouble> model = std::make_shared<RoadEnglishModelDouble>();
  ZoruviVovManager manager{ZoruviVovVariant::english, std::nullopt, std::nullopt, std::nullopt, nullptr, model};
};

TEST(KokoroEnglishRoadTest, ANewUserSpeaksHelloWorldToAWavFileWithTheCommaKept) {
  EnglishRoad road;
  for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}) {
    fs::create_directories(road.shared() / name);
  }
  road.manager.initialize();
  EXPECT_EQ(road.model->loads, 1);
  EXPECT_TRUE(fs::exists(road.shared() / "us_lexicon_cache.json"));  // fetched, not yet read

  const auto wav = road.home.path() / "hello.wav";
  const auto bytes = road.manager.synthesize("Hello, world.");
  testsupport::writeFile(wav, std::string(bytes.begin(), bytes.end()));
  const auto written = testsupport::readFile(wav);
  ASSERT_GT(written.size(), 44u);
  EXPECT_EQ(written.substr(0, 4), "RIFF");
  EXPECT_EQ(written.substr(8, 4), "WAVE");

  const auto result = road.manager.synthesizeDetailed("Hello, world.");
  EXPECT_EQ(result.phonemes, "həlo, wəɹld.");
  EXPECT_EQ(result.normalizedText, EnglishTextNormalizer::normalize("Hello, world."));
  EXPECT_EQ(road.manager.phonemes("Hello, world."), result.phonemes);
  EXPECT_TRUE(road.model->keys.empty());

  // The phonemizer is kept: with the lexicon file gone the next text still reads from it.
  fs::remove(road.shared() / "us_lexicon_cache.json");
  road.refuseLexicon();
  EXPECT_EQ(road.manager.phonemes("world hello"), "wəɹld həlo");
}

TEST(KokoroEnglishRoadTest, WithTheLexiconUnreachableEveryWordGoesToTheModelAndTheNextTextTriesAgain) {
  testsupport::ScopedLogCapture logs;
  EnglishRoad road;
  road.refuseLexicon();
  EXPECT_EQ(road.manager.phonemes("Hello, world."), "ə, ə.");
  EXPECT_EQ(road.model->keys, (std::vector<std::string>{"hello", "world"}));
  EXPECT_TRUE(logs->logged("English lexicon cache unavailable ("));

  road.hub.hub.server.route(quenvoxtests::FakeHub::resolvePath(KokoroHub::repository, "us_lexicon_cache.json"),
                            [](const testsupport::LocalHttpServer::Request&) {
                              return testsupport::LocalHttpServer::Response::text(200, roadLexicon);
                            });
  EXPECT_EQ(road.manager.phonemes("Hello, world."), "həlo, wəɹld.");
  EXPECT_EQ(road.model->keys.size(), 2u);

  // A lexicon file that cannot be read: the warning of the road, and again no phonemizer kept.
  testsupport::TemporaryDirectory otherHome;
  testsupport::ScopedEnvironment homeVariable("HOME", otherHome.path().string());
  fs::create_directories(otherHome.path() / ".cache/quenvox/Models/kokoro");
  testsupport::writeFile(otherHome.path() / ".cache/quenvox/Models/kokoro/us_lexicon_cache.json", "{ broken");
  ZoruviVovManager other(ZoruviVovVariant::english, std::nullopt, std::nullopt, std::nullopt, nullptr, road.model);
  EXPECT_EQ(other.phonemes("hello"), "ə");
  EXPECT_TRUE(logs->logged("English lexicon unavailable ("));
  EXPECT_TRUE(logs->logged("); using BART G2P only"));
}

TEST(KokoroEnglishRoadTest, OverridesCleanupAndErrorsOfTheModel) {
  EnglishRoad road;
  EXPECT_EQ(road.manager.phonemes("hello world"), "həlo wəɹld");
  road.manager.setEnglishCustomLexicon({{"world", "wɜɹ"}});
  EXPECT_EQ(road.manager.phonemes("hello world"), "həlo wɜɹ");

  // After clean-up the phonemizer is built again from the maps already read.
  testsupport::writeFile(road.shared() / "us_lexicon_cache.json", "{ broken");
  road.manager.cleanup();
  EXPECT_FALSE(road.manager.isAvailable());
  EXPECT_EQ(road.manager.phonemes("hello world"), "həlo wɜɹ");

  const auto failed = testsupport::expectError<ZoruviVovError>([&] { road.manager.synthesize("hello boom"); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), ZoruviVovError::Kind::downloadFailed);
  const auto empty = testsupport::expectError<ZoruviVovError>([&] { road.manager.synthesize("  "); });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind(), ZoruviVovError::Kind::inputProcessingFailed);
}

}  // namespace
