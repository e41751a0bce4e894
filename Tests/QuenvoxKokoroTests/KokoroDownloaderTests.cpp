// The resource downloader against the local hub: the cache layout and address rule, the
// repository presence check, and voice packs in both forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovResourceDownloader.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovVoicePack.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/Kokoro/KokoroFixtures.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"

namespace {

using namespace quenvox;
using kokorotests::KokoroHub;
using testsupport::LocalHttpServer;
namespace fs = std::filesystem;
namespace D = ZoruviVovResourceDownloader;

// Maps a path inside the Kokoro repository to the hub's resolve URL path, the route the downloader
// requests.
std::string downloaderResolve(const std::string& path) { return quenvoxtests::FakeHub::resolvePath(KokoroHub::repository, path); }

// The status and body are captured by value, so the route serves the same answer for every
// request.
void downloaderAnswer(KokoroHub& hub, const std::string& path, int status, std::string body) {
  hub.hub.server.route(downloaderResolve(path), [status, body](const LocalHttpServer::Request&) {
    return LocalHttpServer::Response::text(status, body);
  });
}

// HOME points at a temporary directory so the default cache lands there. English and French share
// ANE, while Mandarin and Japanese get their own folders under the given root.
TEST(KokoroDownloaderTest, LayoutAndAddresses) {
  testsupport::TemporaryDirectory home;
  testsupport::ScopedEnvironment homeVariable("HOME", home.path().string());
  const auto models = home.path() / ".cache/quenvox/Models";
  EXPECT_EQ(D::repositoryDirectory(ZoruviVovVariant::english, std::nullopt), models / "kokoro-82m-coreml/ANE");
  EXPECT_EQ(D::repositoryDirectory(ZoruviVovVariant::french, std::nullopt), models / "kokoro-82m-coreml/ANE");
  EXPECT_EQ(D::repositoryDirectory(ZoruviVovVariant::mandarin, fs::path("/m")), fs::path("/m/kokoro-82m-coreml/ANE-zh"));
  EXPECT_EQ(D::repositoryDirectory(ZoruviVovVariant::japanese, fs::path("/m")), fs::path("/m/kokoro-82m-coreml/ANE-ja"));
  // Resolving the default location creates .cache/quenvox on disk.
  EXPECT_TRUE(fs::is_directory(home.path() / ".cache/quenvox"));

  // Spanish needs exactly the English files. Mandarin voices and the g2pw bundle sit under
  // subfolders, and Japanese needs nine names.
  EXPECT_EQ(D::requiredNames(ZoruviVovVariant::spanish), D::requiredNames(ZoruviVovVariant::english));
  EXPECT_TRUE(D::requiredNames(ZoruviVovVariant::french).count("af_heart.bin"));
  EXPECT_TRUE(D::requiredNames(ZoruviVovVariant::mandarin).count("voices/zf_001.bin"));
  EXPECT_TRUE(D::requiredNames(ZoruviVovVariant::mandarin).count("g2pw/g2pw.mlmodelc"));
  EXPECT_TRUE(D::requiredNames(ZoruviVovVariant::japanese).count("voices/jf_alpha.bin"));
  EXPECT_EQ(D::requiredNames(ZoruviVovVariant::japanese).size(), 9u);

  KokoroHub hub;
  // A remote URL is base, repository, resolve/main, then the path inside the repository.
  EXPECT_EQ(D::remoteFileURL(Repo::zoruviVov, "ANE/af_heart.bin"),
            hub.hub.server.url("/Quenworks/kokoro-82m-coreml/resolve/main/ANE/af_heart.bin"));
  {
    // The override maps the repository name, and the Mandarin repository is served through the
    // same mapped name.
    const std::map<std::string, std::string> mirror{{"Quenworks/kokoro-82m-coreml", "Mirror/kokoro"}};
    testsupport::ScopedSetting overrides(ModelRegistry::repoOverrides, ModelRegistry::setRepoOverrides, mirror);
    EXPECT_EQ(D::remoteFileURL(Repo::zoruviVovZh, "voices/zf_001.json"),
              hub.hub.server.url("/Mirror/kokoro/resolve/main/voices/zf_001.json"));
  }
  {
    // A base that is not a URL makes remoteFileURL throw ModelRegistry::Error.
    testsupport::ScopedSetting base(ModelRegistry::baseURL, ModelRegistry::setBaseURL, std::string("not a url"));
    EXPECT_THROW(D::remoteFileURL(Repo::zoruviVov, "x"), ModelRegistry::Error);
  }

  // Letters (non-ASCII ones too), digits and underscores are kept and everything else is dropped,
  // so " !-" cleans to an empty name.
  const std::pair<const char*, const char*> names[] = {
      {"af_heart !", "af_heart"}, {"af-heart", "afheart"}, {"zf_小北", "zf_小北"}, {"../x/y", "xy"}, {" !-", ""}};
  for (const auto& [voice, cleaned] : names) EXPECT_EQ(D::cleanedVoiceName(voice), cleaned) << voice;
}

// The served ANE folder is copied into the cache first, so ensureModels finds it complete and
// makes no file requests.
TEST(KokoroDownloaderTest, PresentRepositoryIsNotFetchedAndAMissingFileFetchesTheRepository) {
  KokoroHub hub;
  testsupport::ScopedLogCapture log;
  const auto repo = hub.repoDirectory(ZoruviVovVariant::spanish);
  fs::create_directories(repo.parent_path());
  fs::copy(hub.served.path() / "ANE", repo, fs::copy_options::recursive);
  EXPECT_EQ(D::ensureModels(ZoruviVovVariant::spanish, hub.models.path(), nullptr), repo);
  EXPECT_EQ(hub.fileRequests(), 0u);
  EXPECT_TRUE(log->logged("ZoruviVov models (spanish) found in cache at " + repo.string()));

  // One missing file: the whole repository goes to the hub, never the file alone.
  fs::remove(repo / "vocab.json");
  // English asks for the same folder Spanish filled, so one missing file makes it fetch the
  // repository again.
  const auto result = D::ensureRepository(ZoruviVovVariant::english, hub.models.path(), nullptr);
  EXPECT_TRUE(result.downloaded);
  EXPECT_TRUE(fs::exists(repo / "vocab.json"));
  EXPECT_TRUE(log->logged("ZoruviVov models (english) from HuggingFace..."));

  // A bundle folder without its compiled data is not ready: a broken-off download is fetched
  // again rather than counted as present.
  fs::remove(repo / "KokoroProsody.mlmodelc/coremldata.bin");
  // The second call finds the bundle complete and downloads nothing.
  EXPECT_TRUE(D::ensureRepository(ZoruviVovVariant::french, hub.models.path(), nullptr).downloaded);
  EXPECT_TRUE(fs::exists(repo / "KokoroProsody.mlmodelc/coremldata.bin"));
  EXPECT_FALSE(D::ensureRepository(ZoruviVovVariant::french, hub.models.path(), nullptr).downloaded);
}

// Four threads ask for three variants that share one folder. Exactly one reports a download, and
// the server never sees two requests at once.
TEST(KokoroDownloaderTest, VariantsSharingAFolderDownloadItOnce) {
  KokoroHub hub;
  testsupport::ScopedLogCapture log;
  std::vector<std::thread> threads;
  std::vector<bool> downloaded(4);
  const ZoruviVovVariant variants[] = {ZoruviVovVariant::english, ZoruviVovVariant::spanish, ZoruviVovVariant::french,
                                       ZoruviVovVariant::english};
  for (std::size_t i = 0; i < downloaded.size(); ++i) {
    threads.emplace_back([&, i] { downloaded[i] = D::ensureRepository(variants[i], hub.models.path(), nullptr).downloaded; });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::count(downloaded.begin(), downloaded.end(), true), 1);
  EXPECT_EQ(hub.hub.server.maxConcurrentRequests(), 1);
  // Each file of the shared folder was fetched once.
  EXPECT_EQ(hub.hub.server.requests(downloaderResolve("ANE/vocab.json")).size(), 1u);
}

// voicePackBytes(2) has the exact binary length, logged as 510 KB. The name "af_bella !" is
// cleaned before use.
TEST(KokoroDownloaderTest, VoicePackBinaryFormIsCheckedForItsExactLength) {
  KokoroHub hub;
  testsupport::ScopedLogCapture log;
  const auto repo = hub.repoDirectory(ZoruviVovVariant::english);
  downloaderAnswer(hub, "ANE/af_bella.bin", 200, kokorotests::voicePackBytes(2));
  const auto file = D::ensureVoicePack("af_bella !", repo, ZoruviVovVariant::english);
  EXPECT_EQ(file, repo / "af_bella.bin");
  EXPECT_EQ(testsupport::readFile(file), kokorotests::voicePackBytes(2));
  EXPECT_TRUE(log->logged("Downloaded voice pack 'af_bella' (510 KB)"));
  // A second call with the right length on disk makes no new request.
  EXPECT_EQ(D::ensureVoicePack("af_bella", repo, ZoruviVovVariant::english), file);
  EXPECT_EQ(hub.hub.server.requests(downloaderResolve("ANE/af_bella.bin")).size(), 1u);

  // A cached file of another length is fetched again instead of being returned for ever.
  testsupport::writeFile(file, kokorotests::voicePackBytes(2).substr(0, 1000));
  D::ensureVoicePack("af_bella", repo, ZoruviVovVariant::english);
  EXPECT_EQ(fs::file_size(file), ZoruviVovVoicePack::binaryByteCount);
  EXPECT_EQ(hub.hub.server.requests(downloaderResolve("ANE/af_bella.bin")).size(), 2u);

  // Mandarin voices lie in "voices/" locally and remotely.
  downloaderAnswer(hub, "ANE-zh/voices/zf_002.bin", 200, kokorotests::voicePackBytes());
  EXPECT_EQ(D::ensureVoicePack("zf_002", hub.repoDirectory(ZoruviVovVariant::mandarin), ZoruviVovVariant::mandarin),
            hub.repoDirectory(ZoruviVovVariant::mandarin) / "voices/zf_002.bin");
}

TEST(KokoroDownloaderTest, EnglishVoicesFallBackToTheJsonFormAndConvertIt) {
  struct Case {
    int status;
    std::string body;
  };
  // The binary either answers 404 or comes one byte short. Either way the JSON form at the
  // repository root, not under ANE, is fetched and converted to the same bytes as
  // voicePackBytes(5).
  const Case failures[] = {{404, "not found"}, {200, kokorotests::voicePackBytes().substr(1)}};
  for (const auto& failure : failures) {
    KokoroHub hub;
    testsupport::ScopedLogCapture log;
    const auto repo = hub.repoDirectory(ZoruviVovVariant::french);
    downloaderAnswer(hub, "ANE/ff_siwis.bin", failure.status, failure.body);
    downloaderAnswer(hub, "voices/ff_siwis.json", 200, kokorotests::voicePackJSON(5));
    const auto file = D::ensureVoicePack("ff_siwis", repo, ZoruviVovVariant::french);
    EXPECT_EQ(file, repo / "ff_siwis.bin");
    EXPECT_EQ(testsupport::readFile(file), kokorotests::voicePackBytes(5));
    EXPECT_TRUE(log->logged("Converted voice pack 'ff_siwis' from voices/ff_siwis.json ("));
    EXPECT_TRUE(log->logged("KB \u2192 510 KB)"));
  }
}

TEST(KokoroDownloaderTest, UnavailableVoicesReportTheVariantsList) {
  KokoroHub hub;
  const struct {
    ZoruviVovVariant variant;
    std::size_t voices;
  } cases[] = {{ZoruviVovVariant::mandarin, 103}, {ZoruviVovVariant::japanese, 5}, {ZoruviVovVariant::english, 54}};
  // This JSON body is not a usable pack, so English fails after trying both forms.
  downloaderAnswer(hub, "voices/af_nobody.json", 200, "{\"1\": []}");  // English: the JSON form fails too
  for (const auto& c : cases) {
    const auto voice = c.variant == ZoruviVovVariant::english ? "af_nobody" : "x_nobody!";
    const auto error = testsupport::expectError<ZoruviVovError>(
        [&] { D::ensureVoicePack(voice, hub.repoDirectory(c.variant), c.variant); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ZoruviVovError::Kind::voiceNotFound);
    EXPECT_EQ(error->text(), voice);
    EXPECT_EQ(error->variant(), c.variant);
    EXPECT_EQ(error->available().size(), c.voices);
  }
  // Mandarin and Japanese never try a JSON form.
  EXPECT_TRUE(hub.hub.server.requests(downloaderResolve("voices/x_nobody.json")).empty());

  // A name that cleans to nothing is reported as invalid.
  const auto invalid = testsupport::expectError<ZoruviVovError>(
      [&] { D::ensureVoicePack(" !-", hub.repoDirectory(ZoruviVovVariant::english), ZoruviVovVariant::english); });
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->localizedDescription(), "ZoruviVov download failed: Invalid voice name:  !-");
}

// Offline, a missing pack fails with networkDisabled. A cached file is then returned as it is,
// even one too short to be a pack, and nothing is requested.
TEST(KokoroDownloaderTest, OfflineModeFetchesNothing) {
  KokoroHub hub;
  testsupport::ScopedSetting offline(HFClient::offlineMode, HFClient::setOfflineMode, true);
  const auto repo = hub.repoDirectory(ZoruviVovVariant::english);
  const auto error = testsupport::expectError<DownloadError>(
      [&] { D::ensureVoicePack("af_sky", repo, ZoruviVovVariant::english); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DownloadError::Kind::networkDisabled);
  testsupport::writeFile(repo / "af_sky.bin", "short");
  EXPECT_EQ(D::ensureVoicePack("af_sky", repo, ZoruviVovVariant::english), repo / "af_sky.bin");
  EXPECT_EQ(hub.fileRequests(), 0u);
}

}  // namespace
