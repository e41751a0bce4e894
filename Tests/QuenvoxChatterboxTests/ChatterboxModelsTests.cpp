/*
 * Tests ChatterboxModels::load against a FakeHub that serves a published model folder, counting
 * its requests per file. The fixture writes the folder, registers it under the repo name and puts
 * the local cache in a temporary "Models" root. cacheEverything copies the published folder into
 * the cache to stand for a finished download. The tests then remove, truncate or corrupt single
 * files and check that exactly the needed files are fetched, or, offline, that loading fails
 * without a request.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ChatterboxFixtures.hpp"
#include "ChatterboxModelDoubles.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/Shared/Download/AssetDownloader.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
namespace names = quenvox::ModelNames::Chatterbox;
using quenvox::ChatterboxError;
using quenvox::ChatterboxModels;
using quenvox::ModelHub::offlineMode;
using quenvox::ModelHub::setOfflineMode;
using testsupport::expectError;

const std::string chatterboxRepo = "Quenworks/chatterbox-multilingual-coreml";

class ChatterboxModelsLoading : public ::testing::Test {
 protected:
  ChatterboxModelsLoading() {
    chatterboxtest::writeModelFolder(published.path(), config, script);
    hub.addFolder(chatterboxRepo, published.path());
  }

  fs::path root() const { return temp.path() / "Models"; }
  fs::path repoDir() const { return root() / "chatterbox-multilingual"; }
  // The cache as a finished download leaves it.
  void cacheEverything() const {
    fs::create_directories(root());
    fs::copy(published.path(), repoDir(), fs::copy_options::recursive);
  }
  // resolve maps a file name to the hub path it is downloaded from, so these counts are per file.
  std::size_t requestsFor(const std::string& path) const { return hub.server.requests(path).size(); }
  std::size_t allRequests() const { return hub.server.requests().size(); }
  std::string resolve(std::string_view file) const { return quenvoxtests::FakeHub::resolvePath(chatterboxRepo, std::string(file)); }

  quenvox::ChatterboxConfig config = chatterboxtest::quickConfig();
  std::shared_ptr<chatterboxtest::ModelScript> script = std::make_shared<chatterboxtest::ModelScript>();
  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory temp;
  testsupport::TemporaryDirectory published;
  testsupport::ScopedLogCapture log;
};

TEST_F(ChatterboxModelsLoading, EmptyCacheDownloadsThenAWarmStartTouchesNoNetwork) {
  // No progress callback is passed; loading must still work without one.
  const auto models = ChatterboxModels::load(root(), nullptr, config);
  ASSERT_TRUE(models.prefill && models.decode && models.flow && models.vocoder);
  EXPECT_EQ(models.repoDir, repoDir());
  EXPECT_EQ(models.prefill->bundlePath(), repoDir() / names::prefillFile);
  EXPECT_EQ(models.vocoder->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(models.voice->condEmb.rows, 34);
  EXPECT_EQ(models.tables->textEmb.rows, 2454);
  EXPECT_FALSE(models.tokenizer->addedTokens().empty());
  EXPECT_TRUE(log->logged("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"));
  // The hub download leaves the safetensors files to single GETs at "main".
  EXPECT_EQ(requestsFor(resolve(names::tablesFile)), 1u);
  EXPECT_EQ(requestsFor(resolve(names::defaultVoiceFile)), 1u);

  log->clear();
  const auto before = allRequests();
  // The second load finds every file in the cache, so it must make no request and log only the
  // cache hit.
  ChatterboxModels::load(root(), nullptr, config);
  EXPECT_EQ(allRequests(), before);
  EXPECT_EQ(log->messages("ChatterboxModels", quenvox::AppLogger::Level::info),
            std::vector<std::string>{"Chatterbox assets found in cache at " + repoDir().string()});
}

TEST_F(ChatterboxModelsLoading, OnlyTheMissingSideFileIsFetched) {
  cacheEverything();
  fs::remove(repoDir() / names::defaultVoiceFile);
  ChatterboxModels::load(root(), nullptr, config);
  EXPECT_EQ(requestsFor(resolve(names::defaultVoiceFile)), 1u);
  EXPECT_EQ(requestsFor(resolve(names::tablesFile)), 0u);
  EXPECT_EQ(requestsFor(resolve(names::tokenizerFile)), 0u);
}

TEST_F(ChatterboxModelsLoading, DamagedSideFilesAreFetchedAgainOnceExceptOffline) {
  cacheEverything();
  // Truncating the tables to 100 bytes keeps the file present but unreadable, so only loading, not
  // an existence check, can find the damage.
  fs::resize_file(repoDir() / names::tablesFile, 100);
  {
    testsupport::ScopedSetting offline(offlineMode, setOfflineMode, true);
    EXPECT_EQ(expectError<ChatterboxError>([&] { ChatterboxModels::load(root(), nullptr, config); },
                                           &ChatterboxError::kind),
              ChatterboxError::Kind::malformedAsset);
    // The offline failure must leave the damaged file in place rather than delete it.
    EXPECT_EQ(fs::file_size(repoDir() / names::tablesFile), 100u) << "nothing deleted offline";
    EXPECT_TRUE(log->logged("Offline mode: aux assets failed to load and re-fetch blocked. "));
  }
  const auto models = ChatterboxModels::load(root(), nullptr, config);
  EXPECT_EQ(models.tables->speechEmb.rows, 8194);
  EXPECT_TRUE(log->logged("Aux assets failed to load (Chatterbox asset is malformed: "));
  // Online, one damaged side file makes every auxiliary file download again, each exactly once.
  for (const auto file : names::auxFiles) EXPECT_EQ(requestsFor(resolve(file)), 1u) << file;
}

TEST_F(ChatterboxModelsLoading, SideFilesThatStayBrokenFailAfterOneRepair) {
  // The hub itself now serves a broken voice, so the single re-fetch cannot repair it.
  hub.addFile(chatterboxRepo, std::string(names::defaultVoiceFile), "not a safetensors file");
  cacheEverything();
  fs::resize_file(repoDir() / names::defaultVoiceFile, 3);
  EXPECT_EQ(expectError<ChatterboxError>([&] { ChatterboxModels::load(root(), nullptr, config); },
                                         &ChatterboxError::localizedDescription),
            "Chatterbox asset is malformed: voice-default.safetensors: bad JSON header");
  // One request shows the loader re-fetches once and then gives up instead of retrying.
  EXPECT_EQ(requestsFor(resolve(names::defaultVoiceFile)), 1u);
}

TEST_F(ChatterboxModelsLoading, SideFileAnsweredWith404FailsAndWritesNothing) {
  testsupport::TemporaryDirectory bare;
  // The second hub serves a folder with the bundles and the tokenizer but no tables or voice file,
  // and the test expects that to end in a 404 for the tables file.
  quenvoxtests::FakeHub otherHub;
  chatterboxtest::writeModelDoubles(bare.path(), config, script);
  chatterboxtest::writeFile(bare.path() / names::tokenizerFile, chatterboxtest::tokenizerJson());
  otherHub.addFolder(chatterboxRepo, bare.path());
  const auto error = expectError<quenvox::AssetDownloader::Error>([&] { ChatterboxModels::load(root(), nullptr, config); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->statusCode(), 404);
  EXPECT_EQ(error->description(), "chatterbox " + std::string(names::tablesFile));
  // A failed side-file download leaves no partial tables file in the cache.
  EXPECT_FALSE(fs::exists(repoDir() / names::tablesFile));
}

TEST_F(ChatterboxModelsLoading, InterruptedBundleIsNotTakenForAComplete) {
  cacheEverything();
  // A download broken off before the bundle's data arrived.
  fs::remove(repoDir() / names::flowFile / "coremldata.bin");
  const auto models = ChatterboxModels::load(root(), nullptr, config);
  EXPECT_TRUE(models.flow);
  // A bundle missing its data file counts as not downloaded, so the loader fetches it and restores
  // the file.
  EXPECT_TRUE(fs::exists(repoDir() / names::flowFile / "coremldata.bin"));
  EXPECT_TRUE(log->logged("Downloading Chatterbox Multilingual CoreML assets"));
}

TEST_F(ChatterboxModelsLoading, BundleThatFailsToLoadIsFetchedAgainOnceExceptOffline) {
  cacheEverything();
  // This overwrites the decode bundle's manifest with text that is not valid JSON, so the bundle
  // is present but fails to load.
  std::ofstream(repoDir() / names::decodeFile / "manifest.json") << "{ not json";
  {
    testsupport::ScopedSetting offline(offlineMode, setOfflineMode, true);
    EXPECT_TRUE(expectError<platform::Error>([&] { ChatterboxModels::load(root(), nullptr, config); },
                                             &platform::Error::localizedDescription));
    // Offline, the broken bundle fails the load with the platform error and no request is made.
    EXPECT_EQ(allRequests(), 0u);
  }
  const auto models = ChatterboxModels::load(root(), nullptr, config);
  EXPECT_TRUE(models.decode);
  EXPECT_TRUE(log->logged("Bundle " + std::string(names::decodeFile) + " failed to load"));
}

TEST_F(ChatterboxModelsLoading, OfflineWithMissingFilesFailsWithoutNetwork) {
  testsupport::ScopedSetting offline(offlineMode, setOfflineMode, true);
  // An empty cache in offline mode must fail with networkDisabled before any request.
  const auto error = expectError<quenvox::DownloadError>([&] { ChatterboxModels::load(root(), nullptr, config); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), quenvox::DownloadError::Kind::networkDisabled);
  EXPECT_EQ(allRequests(), 0u);
}

}  // namespace
