#pragma once

// The local hub of the Kokoro front-end tests: the stage doubles of every repository, the
// Mandarin front end with the g2pW double, the Japanese dictionary, the French and Spanish
// lexicons and the multilingual model's bundles, a manual clock and a multilingual model
// double for the stores it makes.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/G2P/MultilingualG2PPhonemizer.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovModelStore.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/Kokoro/KokoroFrontEndFixtures.hpp"
#include "Support/Kokoro/KokoroFixtures.hpp"
#include "Support/Kokoro/MandarinFixtures.hpp"
#include "Support/ManualClock.hpp"

namespace kokorotests {

// The multilingual model's stand-in: every word reads as the scripted symbols, or nothing.
class MultilingualDouble : public quenvox::MultilingualG2PPhonemizer {
 public:
  void ensureModelsAvailable() override {}
  std::optional<std::vector<std::string>> phonemize(const std::string& word, quenvox::MultilingualG2PLanguage) override {
    std::lock_guard guard(lock_);
    words_.push_back(word);
    if (!answers.contains(word)) return std::nullopt;
    return answers.at(word);
  }
  std::vector<std::string> words() const {
    std::lock_guard guard(lock_);
    return words_;
  }
  std::map<std::string, std::vector<std::string>> answers;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> words_;
};

// The Japanese words of the front-end tests.
inline const std::vector<MecabWord>& japaneseTestWords() {
  static const std::vector<MecabWord> words{
      {"日本", 0, 0, 100, "名詞,ニッポン,にっぽん"}, {"東京", 0, 0, 100, "名詞,トーキョー,とうきょう"},
      {"は", 0, 0, 100, "助詞,ワ,は"},               {"です", 0, 0, 100, "助動詞,デス,です"},
      {"本", 0, 0, 100, "名詞,*,ほん"},              {"。", 0, 0, 100, "記号,*,*"},
      {"、", 0, 0, 100, "記号,*,*"}};
  return words;
}

struct FrontEndHub {
  KokoroHub hub;
  G2pwDouble g2pw;
  testsupport::ScopedLogCapture log;
  std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
  std::shared_ptr<MultilingualDouble> multilingual = std::make_shared<MultilingualDouble>();

  FrontEndHub() {
    serveMandarinFrontEnd(hub, g2pw);
    for (const char* bundle : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}) {
      for (const char* file : {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin",
                               "analytics/coremldata.bin"}) {
        hub.hub.addFile(KokoroHub::repository, std::string(bundle) + "/" + file, "stand-in");
      }
    }
    hub.hub.addFile(KokoroHub::repository, "fr_lexicon_cache.json",
                    R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"], "ami": ["a", "m", "i"]}})");
    hub.hub.addFile(KokoroHub::repository, "es_lexicon_cache.json", R"({"lower": {"hola": ["ˈo", "l", "a"]}})");
    // The default voices of Spanish and French beside English's.
    hub.hub.addFile(KokoroHub::repository, "ANE/ef_dora.bin", voicePackBytes(1));
    hub.hub.addFile(KokoroHub::repository, "ANE/ff_siwis.bin", voicePackBytes(2));
  }

  // The "ANE-ja" repository with the Japanese dictionary below "ANE-ja/assets", and a
  // vocabulary that holds every symbol of `phonemes`.
  void serveJapanese(const std::string& phonemes) {
    const auto repository = hub.served.path() / "ANE-ja";
    writeRepository(repository, quenvox::ZoruviVovVariant::japanese, hub.script, true);
    auto vocab = nlohmann::json::parse(vocabJSON());
    for (const auto character : platform::UnicodeText::characters(phonemes)) {
      if (!vocab.contains(std::string(character))) vocab[std::string(character)] = static_cast<int>(vocab.size()) + 1;
    }
    testsupport::writeFile(repository / "vocab.json", vocab.dump());
    hub.publish(repository, "ANE-ja");
    testsupport::TemporaryDirectory dictionary;
    writeJapaneseFrontEnd(dictionary.path(), japaneseTestWords(), "\u65E5\u672C\n");
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}) {
      hub.hub.addFile(KokoroHub::repository, std::string("ANE-ja/assets/") + name,
                      testsupport::readFile(dictionary.path() / name));
    }
  }

  std::shared_ptr<quenvox::ZoruviVovModelStore> store(quenvox::ZoruviVovVariant variant) const {
    return std::make_shared<quenvox::ZoruviVovModelStore>(
        hub.models.path(), quenvox::ZoruviVovComputeUnits::defaultUnits(), variant, clock, multilingual);
  }
  void answer(const std::string& path, int status, std::string body) {
    hub.hub.server.route(quenvoxtests::FakeHub::resolvePath(KokoroHub::repository, path),
                         [status, body](const testsupport::LocalHttpServer::Request&) {
                           return testsupport::LocalHttpServer::Response::text(status, body);
                         });
  }
  std::size_t requestsFor(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : hub.hub.server.requests()) count += request.path.ends_with("/" + path);
    return count;
  }
};

}  // namespace kokorotests
