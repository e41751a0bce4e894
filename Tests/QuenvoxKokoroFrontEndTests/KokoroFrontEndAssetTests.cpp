// The front-end asset downloads against the local hub: what is fetched and what is kept,
// required data failing, optional data answering none with its log line, cached files checked
// by their readers, and offline mode.

#include <gtest/gtest.h>

#include "Quenvox/Shared/Download/AssetDownloader.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovResourceDownloader.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Kokoro/KokoroFrontEndFixtures.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox;
namespace fs = std::filesystem;
namespace D = ZoruviVovResourceDownloader;
using kokorotests::le16;
using kokorotests::le32;

// Every served or answered path lives in this repository. fetched() removes the prefix through
// "/resolve/main/".
constexpr const char* assetsRepository = "Quenworks/kokoro-82m-coreml";

// A pinyin_single.bin record and a pinyin_phrases.bin record.
const std::string assetsSingles = le32(0x4E2D) + std::string("\x01\x06zh\xC5\x8Dng", 8);
// Raw records in the binary layouts that MandarinPinyinDict::load reads. The first test reads one
// singles entry back to prove the fetched file parses.
const std::string assetsPhrases = le16(6) + "\xE4\xB8\xAD\xE5\x9B\xBD" + std::string("\x02\x06zh\xC5\x8Dng\x04gu\xC3\xB3", 13);

// A fake hub plus a temporary models folder. repo() is the Mandarin repository folder handed to
// the ensure functions.
struct AssetsHub {
  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory models;
  fs::path repo() const { return models.path() / "kokoro-82m-coreml/ANE-zh"; }
  void serve(const std::string& path, const std::string& body) { hub.addFile(assetsRepository, path, body); }
  // Replaces the route for one path with a fixed status and body. The tests use it for error
  // statuses and HTML pages, while serve publishes a real file.
  void answer(const std::string& path, int status, std::string body) {
    hub.server.route(quenvoxtests::FakeHub::resolvePath(assetsRepository, path),
                     [status, body](const testsupport::LocalHttpServer::Request&) {
                       return testsupport::LocalHttpServer::Response::text(status, body);
                     });
  }
  // Collects, in request order, the part after "/resolve/main/" (14 characters, hence marker + 14)
  // of each request that has it. The list covers the hub's whole life, so the tests check totals
  // that grow.
  std::vector<std::string> fetched() const {
    std::vector<std::string> paths;
    for (const auto& request : hub.server.requests()) {
      const auto marker = request.path.find("/resolve/main/");
      if (marker != std::string::npos) paths.push_back(request.path.substr(marker + 14));
    }
    return paths;
  }
};

TEST(KokoroFrontEndAssetTest, MandarinDictionariesAreFetchedCheckedAndKeptOnlyWhenTheirReaderTakesThem) {
  AssetsHub assets;
  assets.serve("ANE-zh/assets/pinyin_phrases.bin", assetsPhrases);
  assets.serve("ANE-zh/assets/pinyin_single.bin", assetsSingles);
  const auto folder = assets.repo() / "g2p";

  // Only the missing file is fetched; the progress callback is never called.
  fs::create_directories(folder);
  // Only the phrases file is cached, leaving the singles file as the one missing.
  testsupport::writeFile(folder / "pinyin_phrases.bin", assetsPhrases);
  bool progressed = false;
  // The call returns the g2p folder where both dictionaries live.
  EXPECT_EQ(D::ensureMandarinG2P(assets.repo(), [&](const DownloadProgress&) { progressed = true; }), folder);
  EXPECT_EQ(assets.fetched(), (std::vector<std::string>{"ANE-zh/assets/pinyin_single.bin"}));
  EXPECT_FALSE(progressed);
  // Loading both files shows that the fetched copy is one the reader accepts.
  const auto dictionary = MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin");
  EXPECT_EQ(dictionary.singles().at(0x4E2D), (std::vector<std::string>{"zh\u014Dng"}));

  // Both present and accepted: no request at all.
  D::ensureMandarinG2P(assets.repo());
  // The total is still one: cached files that pass their reader cause no request.
  EXPECT_EQ(assets.fetched().size(), 1u);

  // A cached file cut short is refused by its reader and fetched once more.
  testsupport::writeFile(folder / "pinyin_single.bin", assetsSingles.substr(0, 6));
  D::ensureMandarinG2P(assets.repo());
  EXPECT_EQ(testsupport::readFile(folder / "pinyin_single.bin"), assetsSingles);
  EXPECT_EQ(assets.fetched().size(), 2u);
}

TEST(KokoroFrontEndAssetTest, RequiredMandarinDataFailsAndKeepsNoErrorPage) {
  AssetsHub assets;
  assets.answer("ANE-zh/assets/pinyin_phrases.bin", 404, "missing");
  // Required data throws the downloader error, carrying the status and a description naming the
  // file. The optional assets below return none instead.
  const auto status = testsupport::expectError<AssetDownloader::Error>([&] { D::ensureMandarinG2P(assets.repo()); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->statusCode(), 404);
  EXPECT_EQ(status->description(), "Mandarin G2P asset pinyin_phrases.bin");
  EXPECT_EQ(assets.fetched(), (std::vector<std::string>{"ANE-zh/assets/pinyin_phrases.bin"}));

  // A success status with an HTML page: refused, and nothing is written.
  assets.answer("ANE-zh/assets/pinyin_phrases.bin", 200, "<!DOCTYPE html><html>gateway</html>");
  // A 200 with an HTML body fails in the dictionary reader. The file is not left in the folder.
  const auto page = testsupport::expectError<MandarinPinyinDict::LoadError>([&] { D::ensureMandarinG2P(assets.repo()); });
  ASSERT_TRUE(page);
  EXPECT_FALSE(fs::exists(assets.repo() / "g2p/pinyin_phrases.bin"));

  // In offline mode the call throws networkDisabled before any request, so the total stays at the
  // 404 and the HTML page.
  testsupport::ScopedSetting offline(HFClient::offlineMode, HFClient::setOfflineMode, true);
  const auto refused = testsupport::expectError<DownloadError>([&] { D::ensureMandarinG2P(assets.repo()); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind(), DownloadError::Kind::networkDisabled);
  EXPECT_EQ(assets.fetched().size(), 2u);
}

TEST(KokoroFrontEndAssetTest, OptionalMandarinDataAnswersNoneWithItsLogLine) {
  testsupport::ScopedLogCapture logs;
  AssetsHub assets;
  assets.answer("ANE-zh/assets/jieba_hmm_start.bin", 404, "missing");
  // The optional HMM data returns none rather than throwing. The log line embeds the downloader
  // error's localizedDescription.
  EXPECT_FALSE(D::ensureMandarinJiebaHmm(assets.repo()));
  EXPECT_TRUE(logs->logged("Jieba HMM asset 'jieba_hmm_start.bin' unavailable (" +
                           AssetDownloader::Error("jieba HMM asset jieba_hmm_start.bin", 404).localizedDescription() +
                           "); HMM segmentation disabled."));
  // Only one request: after the start table fails, the other tables are not asked for.
  EXPECT_EQ(assets.fetched().size(), 1u);

  // A table of the wrong size is not kept either.
  assets.serve("ANE-zh/assets/jieba_hmm_start.bin", std::string(15, '\0'));
  EXPECT_FALSE(D::ensureMandarinJiebaHmm(assets.repo()));
  EXPECT_FALSE(fs::exists(assets.repo() / "g2p/jieba_hmm_start.bin"));
  EXPECT_TRUE(logs->logged("Jieba HMM table start has size 15 bytes, expected 16"));

  {
    // Offline, both optional assets return none without throwing.
    testsupport::ScopedSetting offline(HFClient::offlineMode, HFClient::setOfflineMode, true);
    EXPECT_FALSE(D::ensureMandarinJiebaHmm(assets.repo()));
    EXPECT_FALSE(D::ensureMandarinG2pw(assets.repo()));
    EXPECT_TRUE(logs->logged("HMM segmentation disabled."));
  }
  // With tables of 16, 64 and 40 bytes the HMM data is accepted and its folder returned.
  assets.serve("ANE-zh/assets/jieba_hmm_start.bin", std::string(16, '\0'));
  assets.serve("ANE-zh/assets/jieba_hmm_trans.bin", std::string(64, '\0'));
  assets.serve("ANE-zh/assets/jieba_hmm_emit.bin", std::string(40, '\0'));
  EXPECT_EQ(D::ensureMandarinJiebaHmm(assets.repo()), assets.repo() / "g2p");

  // g2pW: the two text files are fetched, the compiled model never is.
  assets.serve("ANE-zh/g2pw/vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n");
  assets.serve("ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "\u884C\t\u3112\u3127\u3125\u02CA\n");
  // The two text files are fetched, but the compiled bundle must already be on disk. Without it
  // the call returns none and logs the path it looked at.
  EXPECT_FALSE(D::ensureMandarinG2pw(assets.repo()));
  const auto bundle = assets.repo() / "g2pw/g2pw.mlmodelc";
  EXPECT_TRUE(logs->logged("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only"));
  for (const auto& path : assets.fetched()) EXPECT_EQ(path.find("mlmodelc"), std::string::npos) << path;
  // An existing bundle directory is enough for the g2pw folder to be returned.
  fs::create_directories(bundle);
  EXPECT_EQ(D::ensureMandarinG2pw(assets.repo()), assets.repo() / "g2pw");

  // An error page for a g2pW text file is refused by its reader, with the info line.
  fs::remove(assets.repo() / "g2pw/vocab.txt");
  // The reader checks the BERT vocab for required special tokens. The HTML page lacks "[CLS]", so
  // the file is refused and not kept.
  assets.answer("ANE-zh/g2pw/vocab.txt", 200, "<html><body>rate limited</body></html>");
  EXPECT_FALSE(D::ensureMandarinG2pw(assets.repo()));
  EXPECT_FALSE(fs::exists(assets.repo() / "g2pw/vocab.txt"));
  EXPECT_TRUE(logs->logged("g2pW asset 'vocab.txt' unavailable (BERT vocab is missing required special token '[CLS]')"));
  // A cached character list its reader refuses is fetched again.
  assets.serve("ANE-zh/g2pw/vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n");
  // A cached list holding an HTML page fails its reader on the next call and is fetched again.
  testsupport::writeFile(assets.repo() / "g2pw/POLYPHONIC_CHARS.txt", "<!DOCTYPE html>\n");
  EXPECT_EQ(D::ensureMandarinG2pw(assets.repo()), assets.repo() / "g2pw");
  EXPECT_EQ(testsupport::readFile(assets.repo() / "g2pw/POLYPHONIC_CHARS.txt"), "\u884C\t\u3112\u3127\u3125\u02CA\n");
}

TEST(KokoroFrontEndAssetTest, JapaneseFilesAreValidatedWhenCachedAndFetchedAgainWhenRefused) {
  testsupport::ScopedLogCapture logs;
  AssetsHub assets;
  testsupport::TemporaryDirectory served;
  // The served folder holds a dictionary written by the test support, published under
  // ANE-ja/assets.
  kokorotests::writeMecabDictionary(served.path());
  assets.hub.addFolder(assetsRepository, served.path(), "ANE-ja/assets");
  const auto repo = assets.models.path() / "kokoro-82m-coreml/ANE-ja";
  const auto folder = repo / "g2p";
  fs::create_directories(folder);
  // A damaged sys.dic and a valid copy of matrix.bin are already cached.
  testsupport::writeFile(folder / "sys.dic", "damaged");
  testsupport::writeFile(folder / "matrix.bin", testsupport::readFile(served.path() / "matrix.bin"));

  EXPECT_EQ(D::ensureJapaneseG2P(repo), folder);
  // The damaged sys.dic comes first, then the three missing files. matrix.bin is never requested
  // because its cached copy validates.
  EXPECT_EQ(assets.fetched(), (std::vector<std::string>{"ANE-ja/assets/sys.dic", "ANE-ja/assets/unk.dic",
                                                        "ANE-ja/assets/char.bin", "ANE-ja/assets/ja_words.txt"}));
  EXPECT_TRUE(logs->logged("Cached Japanese G2P asset 'sys.dic' rejected (MeCab dictionary sys.dic is truncated); "
                           "re-downloading"));
  EXPECT_EQ(testsupport::readFile(folder / "sys.dic"), testsupport::readFile(served.path() / "sys.dic"));
  // Every cached file now passes its check, so there are still four requests.
  D::ensureJapaneseG2P(repo);
  EXPECT_EQ(assets.fetched().size(), 4u);
}

TEST(KokoroFrontEndAssetTest, LexiconsAndNeuralBundlesLandInTheSharedFolder) {
  testsupport::ScopedLogCapture logs;
  AssetsHub assets;
  const auto shared = assets.models.path() / "kokoro";
  // Lexicons go to the shared "kokoro" folder under the models path, not into a repository folder.
  assets.serve("us_lexicon_cache.json", R"({"lower":{},"caseSensitive":{}})");
  assets.serve("fr_lexicon_cache.json", "{}");
  EXPECT_EQ(D::ensureEnglishLexicon(assets.models.path()), shared);
  EXPECT_TRUE(fs::exists(shared / "us_lexicon_cache.json"));
  // ensureLexiconCache returns the file path, while ensureEnglishLexicon returns the folder. "{}"
  // is accepted for the French cache.
  EXPECT_EQ(D::ensureLexiconCache("fr_lexicon_cache.json", assets.models.path()), shared / "fr_lexicon_cache.json");

  testsupport::TemporaryDirectory otherModels;
  // A server error on the English lexicon makes ensureEnglishLexicon return none with its log
  // lines. An unserved cache asked for through ensureLexiconCache throws instead.
  assets.answer("us_lexicon_cache.json", 500, "down");
  EXPECT_FALSE(D::ensureEnglishLexicon(otherModels.path()));
  EXPECT_TRUE(logs->logged("English lexicon cache unavailable ("));
  EXPECT_TRUE(logs->logged("\u2014 falling back to BART G2P only"));
  EXPECT_THROW(D::ensureLexiconCache("es_lexicon_cache.json", otherModels.path()), platform::Error);

  // The English bundles count as present by name; the multilingual ones by their files.
  for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}) {
    // Directories with the three English names count as present, so ensureG2PAssets makes no
    // request; the final loop confirms this by starting at the count taken here.
    fs::create_directories(shared / name);
  }
  const auto before = assets.fetched().size();
  D::ensureG2PAssets(assets.models.path());
  for (const char* name : {"MultilingualG2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc"}) {
    // Each compiledBundleFiles entry is written locally as "local" and served as "served", so the
    // contents show which copy a file came from.
    for (const auto file : D::compiledBundleFiles) {
      testsupport::writeFile(shared / name / std::string(file), "local");
      assets.serve(std::string(name) + "/" + std::string(file), "served");
    }
  }
  // Removing one encoder file makes only that bundle incomplete. Every later request is for the
  // encoder, and the decoder keeps its local files.
  fs::remove(shared / "MultilingualG2PEncoder.mlmodelc/weights/weight.bin");
  D::ensureMultilingualG2PAssets(assets.models.path());
  EXPECT_EQ(testsupport::readFile(shared / "MultilingualG2PEncoder.mlmodelc/weights/weight.bin"), "served");
  EXPECT_EQ(testsupport::readFile(shared / "MultilingualG2PDecoder.mlmodelc/model.mil"), "local");
  for (std::size_t index = before; index < assets.fetched().size(); ++index) {
    EXPECT_EQ(assets.fetched()[index].rfind("MultilingualG2PEncoder.mlmodelc/", 0), 0u) << assets.fetched()[index];
  }
}

}  // namespace
