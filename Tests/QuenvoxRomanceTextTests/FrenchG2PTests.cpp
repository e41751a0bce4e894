#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quenvox/TTS/G2P/MultilingualG2PPhonemizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/French/FrenchG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/French/FrenchPhonology.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"

namespace {

using quenvox::FrenchG2P;
using quenvox::MultilingualG2PLanguage;
using quenvox::ZoruviVovLexicon;
namespace FP = quenvox::FrenchPhonology;

// The multilingual model's double: scripted answers by word, every call recorded.
class FrenchFallbackDouble : public quenvox::MultilingualG2PPhonemizer {
 public:
  std::map<std::string, std::vector<std::string>> answers;  // a word missing here gets nothing
  std::string failingWord;                                   // asked for this, it throws

  void ensureModelsAvailable() override {
    const std::lock_guard lock(mutex_);
    ++ensureCalls_;
  }
  std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage language) override {
    {
      const std::lock_guard lock(mutex_);
      words_.push_back(word);
      languages_.push_back(language);
    }
    if (word == failingWord) throw std::runtime_error("prediction failed for " + word);
    const auto found = answers.find(word);
    if (found == answers.end()) return std::nullopt;
    return found->second;
  }

  std::vector<std::string> words() const {
    const std::lock_guard lock(mutex_);
    return words_;
  }
  int ensureCalls() const {
    const std::lock_guard lock(mutex_);
    return ensureCalls_;
  }
  std::vector<MultilingualG2PLanguage> languages() const {
    const std::lock_guard lock(mutex_);
    return languages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> words_;
  std::vector<MultilingualG2PLanguage> languages_;
  int ensureCalls_ = 0;
};

ZoruviVovLexicon frenchSentenceLexicon() {
  return ZoruviVovLexicon({{"les", "le"},
                           {"amis", "amˈi"},
                           {"héros", "eʁo"},
                           {"homme", "ɔm"},
                           {"le", "lə"},
                           {"il", "il"},
                           {"parce", "paʁs"},
                           {"à", "a"},
                           {"lui", "lɥi"},
                           {"parle", "paʁl"},
                           {"bonjour", "bɔ̃ʒuʁ"},
                           {"a", "a"},
                           {"grand", "ɡʁɑ̃"},
                           {"ami", "ami"},
                           {"peut", "pø"},
                           {"on", "ɔ̃"},
                           {"dit", "di"},
                           {"jusqu'ici", "ʒyskisi"}},
                          {}, {"héros"});
}

struct FrenchFixture {
  std::shared_ptr<FrenchFallbackDouble> model = std::make_shared<FrenchFallbackDouble>();
  FrenchG2P g2p{frenchSentenceLexicon(), FrenchG2P::multilingualFallback(model)};
};

TEST(FrenchG2P, PhonemizesSentencesWithElisionLiaisonAndPhrases) {
  FrenchFixture french;
  struct Case {
    std::string text;
    std::string phonemes;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Les amis.", "lez amˈi."},
      {"Les héros", "le eʁˈo"},                     // h aspiré: no liaison
      {"Les, amis", "lˈe, amˈi"},                   // punctuation blocks liaison; the comma promotes les
      {"Tout le monde", "tulmˈɔ̃d"},
      {"parce qu'il", "pˈaʁs kˈil"},                // not the phrase parce que
      {"L'homme", "lˈɔm"},
      {"L’homme", "lˈɔm"},
      {"l' homme", "l ˈɔm"},
      {"jusqu'ici", "ʒyskisˈi"},                    // a lexicon entry with an apostrophe stays whole
      {"Je parle à lui.", "pˈaʁl a lɥˈi."},          // je is silent here: unknown to lexicon and model
      {"lui parle", "lɥˌi pˈaʁl"},
      {"lui, parle", "lɥˈi, pˈaʁl"},
      {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
      {"A grand ami", "a ɡʁˈɑ̃t amˈi"},
      {"Peut-on", "pˈøtɔ̃"},                        // liaison inside the compound
      {"dit-il ?", "dˈiil ?"},                      // dit is no liaison word
      {"à 3 amis", "a amˈi"},                       // digits dropped, nothing else changes
      {"à 3, lui", "ˈa , lɥˈi"},                    // the space before the digit stays before the comma
      {"«Bonjour»", "“bɔ̃ʒˈuʁ”"},
  };
  for (const auto& c : cases) EXPECT_EQ(french.g2p.phonemize(c.text), c.phonemes) << c.text;
  // "je" was the only word nobody had: asked once for all the sentences.
  EXPECT_EQ(french.model->words(), std::vector<std::string>{"je"});
}

TEST(FrenchG2P, AsksTheFallbackOncePerWordAndOnlyForPlainWords) {
  FrenchFixture french;
  french.model->answers = {{"zorglub", {"z", "ɔ", "ʁ", "g", "l", "y", "b"}}, {"hui", {"ɥ", "i"}}};
  EXPECT_EQ(french.g2p.phonemize("Bonjour Zorglub, zorglub."), "bɔ̃ʒˈuʁ zɔʁɡlˈyb, zɔʁɡlˈyb.");
  EXPECT_EQ(french.model->words(), std::vector<std::string>{"zorglub"});
  EXPECT_EQ(french.model->ensureCalls(), 1);
  EXPECT_EQ(french.model->languages(), std::vector<MultilingualG2PLanguage>{MultilingualG2PLanguage::french});
  EXPECT_EQ(french.g2p.phonemize("Zorglub"), "zɔʁɡlˈyb");
  EXPECT_EQ(french.model->words().size(), 1u);

  // A word the model cannot read stays silent and is not asked again.
  // The silent word's space stays before the full stop.
  EXPECT_EQ(french.g2p.phonemize("Bonjour xyzzy."), "bɔ̃ʒˈuʁ .");
  EXPECT_EQ(french.g2p.phonemize("xyzzy bonjour"), "bɔ̃ʒˈuʁ");
  // Pieces with an apostrophe or hyphen go as their letter pieces only.
  french.g2p.phonemize("aujourd'hui");
  EXPECT_EQ(french.model->words(), (std::vector<std::string>{"zorglub", "xyzzy", "aujourd", "hui"}));

  // A sentence the lexicon covers asks nothing.
  FrenchFixture covered;
  covered.g2p.phonemize("Les amis parle à lui.");
  EXPECT_TRUE(covered.model->words().empty());
  EXPECT_EQ(covered.model->ensureCalls(), 0);
}

TEST(FrenchG2P, PassesFallbackErrorsOnAndKeepsWhatWasAnswered) {
  FrenchFixture french;
  french.model->answers = {{"alpha", {"a", "l", "f", "a"}}};
  french.model->failingWord = "beta";
  EXPECT_THROW(french.g2p.phonemize("alpha beta gamma"), std::runtime_error);
  EXPECT_EQ(french.model->words(), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(french.g2p.phonemize("alpha"), "alfˈa");
  EXPECT_EQ(french.model->words().size(), 2u);
  // The word that failed is asked again: it has no answer yet.
  french.model->failingWord.clear();
  EXPECT_EQ(french.g2p.phonemize("beta"), "");
  EXPECT_EQ(french.model->words().size(), 3u);
}

TEST(FrenchG2P, OverlappingCallsAskEachWordOnce) {
  FrenchFixture french;
  french.model->answers = {{"zorglub", {"z", "ɔ", "ʁ", "g", "l", "y", "b"}}};
  std::vector<std::thread> threads;
  std::vector<std::string> results(6);
  for (std::size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] { results[t] = french.g2p.phonemize("zorglub et zorglub"); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, "zɔʁɡlˈyb zɔʁɡlˈyb");
  EXPECT_EQ(french.model->words().size(), 2u);  // zorglub and et, once each
}

TEST(FrenchPhonologySentences, TokenizesWordsAndMarks) {
  using T = FP::Token;
  EXPECT_EQ(FP::tokenize("aujourd'hui, c'est-à-dire l' homme_2 jusqu' ici"),
            (std::vector<T>{{"aujourd'hui", true, false},
                            {",", false, false},
                            {"c'est-à-dire", true, true},
                            {"l'", true, true},
                            {"homme", true, true},
                            {"jusqu'", true, true},
                            {"ici", true, true}}));
  const auto tokens = FP::tokenize("tout le monde parce que");
  EXPECT_EQ(FP::matchPhrase(tokens, 0), (std::pair<std::size_t, std::string>{3, "tulmˈɔ̃d"}));
  EXPECT_EQ(FP::matchPhrase(tokens, 3), (std::pair<std::size_t, std::string>{2, "paʁskˌə"}));
  EXPECT_FALSE(FP::matchPhrase(tokens, 1));
}

}  // namespace
