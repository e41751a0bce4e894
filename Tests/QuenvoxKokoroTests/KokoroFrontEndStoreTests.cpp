// The model store's language front ends over the local hub: the Mandarin pipeline with its
// optional pieces and summary line, the custom lexicon across rebuilds, the French front end
// with its neural fallback, the Spanish lexicon's retry on the manual clock, and the refusal
// of a front end of another variant.

#include <gtest/gtest.h>

#include "Quenvox/TTS/ZoruviVov/G2P/French/FrenchG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovModelStore.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Kokoro/KokoroFixtures.hpp"
#include "Support/Kokoro/MandarinFixtures.hpp"
#include "QuenvoxKokoroTests/KokoroFrontEndHub.hpp"

namespace {

using namespace quenvox;
using kokorotests::FrontEndHub;
using kokorotests::G2pwDouble;
using kokorotests::KokoroHub;
using testsupport::LocalHttpServer;
namespace fs = std::filesystem;

std::pair<ZoruviVovError::Kind, std::string> storeFault(const std::function<void()>& call) {
  const auto error = testsupport::expectError<ZoruviVovError>(call);
  if (!error) return {ZoruviVovError::Kind::audioConversionFailed, "(no error)"};
  return {error->kind(), error->text()};
}

const std::string storeNi = "\u310B\u3127";
const std::string storeHao = "\u310F\u3120";

TEST(KokoroFrontEndStoreTest, MandarinIsBuiltOnceAfterLoadingWithItsOptionalPiecesAndRefusedElsewhere) {
  FrontEndHub fixture;
  const auto english = fixture.store(ZoruviVovVariant::english);
  english->loadIfNeeded();
  EXPECT_EQ(storeFault([&] { english->mandarinG2PPipeline(); }),
            std::pair(ZoruviVovError::Kind::inputProcessingFailed,
                      std::string("Mandarin G2P requested on a non-mandarin store")));
  EXPECT_EQ(storeFault([&] { english->frenchG2PPipeline(); }),
            std::pair(ZoruviVovError::Kind::inputProcessingFailed,
                      std::string("French G2P requested on a non-french store")));

  const auto mandarin = fixture.store(ZoruviVovVariant::mandarin);
  EXPECT_EQ(storeFault([&] { mandarin->mandarinG2PPipeline(); }),
            std::pair(ZoruviVovError::Kind::modelNotLoaded, std::string("Mandarin G2P (repo not initialized)")));
  mandarin->loadIfNeeded();
  fixture.g2pw.favour("\u597D", "\u310F\u3120\u02CB");
  const auto pipeline = mandarin->mandarinG2PPipeline();
  EXPECT_EQ(pipeline.phonemize("\u4F60\u597D"), storeNi + "3" + storeHao + "4");  // the g2pW double chose hào
  EXPECT_TRUE(fixture.log->logged("Loaded jieba HMM tables (emit chars=3)"));
  EXPECT_EQ(fixture.log->messages("ZoruviVovModelStore", AppLogger::Level::info).back(),
            "Loaded Mandarin G2P (phrases=3, singles=11, jieba=true, g2pw=on)");

  // Cached: no request, no log line.
  const auto requests = fixture.hub.hub.server.requests().size();
  fixture.log->clear();
  mandarin->mandarinG2PPipeline();
  EXPECT_EQ(fixture.hub.hub.server.requests().size(), requests);
  EXPECT_TRUE(fixture.log->systemLog().empty());
}

TEST(KokoroFrontEndStoreTest, MissingOptionalMandarinDataGivesADictionaryOnlyPipeline) {
  FrontEndHub fixture;
  // Files their readers refuse: a cut-off emission table, a character list that is no list.
  fixture.hub.hub.addFile(KokoroHub::repository, "ANE-zh/assets/jieba_hmm_emit.bin", "corrupt");
  fixture.hub.hub.addFile(KokoroHub::repository, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "not a list\n");
  const auto mandarin = fixture.store(ZoruviVovVariant::mandarin);
  mandarin->loadIfNeeded();
  const auto pipeline = mandarin->mandarinG2PPipeline();
  EXPECT_EQ(pipeline.phonemize("\u4F60\u597D"), storeNi + "2" + storeHao + "3");  // hǎo, the first reading
  EXPECT_EQ(fixture.log->messages("ZoruviVovModelStore", AppLogger::Level::info).back(),
            "Loaded Mandarin G2P (phrases=3, singles=11, jieba=false, g2pw=off)");
  EXPECT_FALSE(fixture.log->logged("g2pW load failed"));

  // A g2pW bundle that does not load: one info line of the builder, and dictionary readings.
  mandarin->cleanup();
  fixture.hub.hub.addFile(KokoroHub::repository, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", fixture.g2pw.catalogText());
  testsupport::writeBrokenBundle(fixture.hub.repoDirectory(ZoruviVovVariant::mandarin) / "g2pw", "g2pw.mlmodelc",
                                 testsupport::BundleFault::failsToLoad);
  fixture.log->clear();
  mandarin->loadIfNeeded();
  EXPECT_EQ(mandarin->mandarinG2PPipeline().phonemize("\u4F60\u597D"), storeNi + "2" + storeHao + "3");
  const auto infos = fixture.log->messages("ZoruviVovModelStore", AppLogger::Level::info);
  ASSERT_GE(infos.size(), 2u);
  EXPECT_TRUE(infos[infos.size() - 2].starts_with("g2pW load failed (")) << infos[infos.size() - 2];
  EXPECT_TRUE(infos[infos.size() - 2].ends_with(") \u2014 Mandarin G2P will run dict-only"));
  EXPECT_EQ(infos.back(), "Loaded Mandarin G2P (phrases=3, singles=11, jieba=false, g2pw=off)");

  // The required dictionary: its failure passes on and nothing is cached.
  mandarin->cleanup();
  fs::remove_all(fixture.hub.repoDirectory(ZoruviVovVariant::mandarin) / "g2p");
  fixture.answer("ANE-zh/assets/pinyin_phrases.bin", 404, "missing");
  mandarin->loadIfNeeded();
  EXPECT_ANY_THROW(mandarin->mandarinG2PPipeline());
  EXPECT_ANY_THROW(mandarin->mandarinG2PPipeline());
}

TEST(KokoroFrontEndStoreTest, JapaneseIsBuiltBeforeAnyLoadAndKeptUntilCleanup) {
  FrontEndHub fixture;
  fixture.serveJapanese("");
  const auto mandarin = fixture.store(ZoruviVovVariant::mandarin);
  EXPECT_EQ(storeFault([&] { mandarin->japaneseG2PPipeline(); }),
            std::pair(ZoruviVovError::Kind::inputProcessingFailed,
                      std::string("Japanese G2P requested on a non-japanese store")));
  const auto japanese = fixture.store(ZoruviVovVariant::japanese);
  const auto frontEnd = japanese->japaneseG2PPipeline();
  EXPECT_FALSE(japanese->isLoaded());
  EXPECT_EQ(frontEnd->phonemize("\u672C"), "ho\u0274");
  EXPECT_TRUE(fs::exists(fixture.hub.repoDirectory(ZoruviVovVariant::japanese) / "g2p/ja_words.txt"));
  EXPECT_TRUE(fixture.log->logged("Loaded Japanese G2P (MeCab + Cutlet)"));
  EXPECT_EQ(japanese->japaneseG2PPipeline(), frontEnd);
  japanese->cleanup();
  EXPECT_NE(japanese->japaneseG2PPipeline(), frontEnd);

  // A dictionary file that cannot be had fails the build, and nothing is cached.
  japanese->cleanup();
  fs::remove(fixture.hub.repoDirectory(ZoruviVovVariant::japanese) / "g2p/matrix.bin");
  fixture.answer("ANE-ja/assets/matrix.bin", 404, "missing");
  EXPECT_ANY_THROW(japanese->japaneseG2PPipeline());
  EXPECT_ANY_THROW(japanese->japaneseG2PPipeline());
}

TEST(KokoroFrontEndStoreTest, TheMandarinCustomLexiconReachesEveryPipelineWhenEverItIsSet) {
  FrontEndHub fixture;
  const auto mandarin = fixture.store(ZoruviVovVariant::mandarin);
  mandarin->setMandarinCustomLexicon(MandarinCustomLexicon::parse("\u4F60\u597D ni2 hao4\n"));
  mandarin->loadIfNeeded();
  EXPECT_EQ(mandarin->mandarinG2PPipeline().phonemize("\u4F60\u597D"), storeNi + "2" + storeHao + "4");
  // Set after the pipeline exists: the cached one reads with it at once.
  mandarin->setMandarinCustomLexicon(MandarinCustomLexicon::parse("\u4F60\u597D ni1 hao1\n"));
  EXPECT_EQ(mandarin->mandarinG2PPipeline().phonemize("\u4F60\u597D"), storeNi + "1" + storeHao + "1");
  // And it survives cleanup into the next pipeline.
  mandarin->cleanup();
  mandarin->loadIfNeeded();
  EXPECT_EQ(mandarin->mandarinG2PPipeline().phonemize("\u4F60\u597D"), storeNi + "1" + storeHao + "1");
}

TEST(KokoroFrontEndStoreTest, FrenchReadsItsLexiconAndAsksTheMultilingualModelForTheRest) {
  FrontEndHub fixture;
  fixture.multilingual->answers = {{"zorglub", {"z", "\u0254", "\u0281", "\u0261", "l", "y", "b"}}};
  const auto french = fixture.store(ZoruviVovVariant::french);
  const auto frontEnd = french->frenchG2PPipeline();  // no load needed
  EXPECT_TRUE(fixture.log->logged("Loaded French G2P (2 lexicon entries)"));
  EXPECT_EQ(french->frenchG2PPipeline(), frontEnd);
  // The fallback's symbols are joined without separator; a word it cannot read stays silent.
  EXPECT_EQ(frontEnd->phonemize("bonjour zorglub xyzzy"), "b\u0254\u0303\u0292\u02C8u\u0281 z\u0254\u0281\u0261l\u02C8yb");
  EXPECT_EQ(fixture.multilingual->words(), (std::vector<std::string>{"zorglub", "xyzzy"}));
  EXPECT_TRUE(fs::exists(fixture.hub.home.path() / ".cache/quenvox/Models/kokoro/MultilingualG2PEncoder.mlmodelc/model.mil"));

  // A lexicon that cannot be read fails, is not kept, and is fetched again by the next build.
  french->cleanup();
  const auto lexicon = fixture.hub.home.path() / ".cache/quenvox/Models/kokoro/fr_lexicon_cache.json";
  testsupport::writeFile(lexicon, "<html>gateway</html>");
  EXPECT_EQ(storeFault([&] { french->frenchG2PPipeline(); }).first, ZoruviVovError::Kind::inputProcessingFailed);
  EXPECT_FALSE(fs::exists(lexicon));
  EXPECT_TRUE(french->frenchG2PPipeline());
}

TEST(KokoroFrontEndStoreTest, AnUnreachableSpanishLexiconIsTriedAgainOnlyAfterFiveMinutes) {
  FrontEndHub fixture;
  fixture.answer("es_lexicon_cache.json", 503, "busy");
  const auto english = fixture.store(ZoruviVovVariant::english);  // any store hands it out
  EXPECT_TRUE(english->spanishLexicon()->lower().empty());
  fixture.clock->advance(std::chrono::seconds(10));
  EXPECT_TRUE(english->spanishLexicon()->lower().empty());
  EXPECT_EQ(fixture.requestsFor("es_lexicon_cache.json"), 1u);
  EXPECT_EQ(fixture.log->messages("ZoruviVovModelStore", AppLogger::Level::warning).size(), 1u);
  EXPECT_TRUE(fixture.log->logged("Spanish lexicon unavailable ("));
  EXPECT_TRUE(fixture.log->logged("); using spelling rules only"));

  fixture.answer("es_lexicon_cache.json", 200, R"({"lower": {"hola": ["ˈo", "l", "a"]}})");
  fixture.clock->advance(std::chrono::seconds(289));  // 299 s after the failure
  EXPECT_TRUE(english->spanishLexicon()->lower().empty());
  fixture.clock->advance(std::chrono::seconds(2));  // 301 s
  const auto lexicon = english->spanishLexicon();
  EXPECT_EQ(lexicon->lower().size(), 1u);
  EXPECT_EQ(english->spanishLexicon(), lexicon);
  EXPECT_EQ(fixture.requestsFor("es_lexicon_cache.json"), 2u);
  EXPECT_TRUE(fixture.log->logged("Loaded Spanish lexicon (1 exceptions)"));
}

}  // namespace
