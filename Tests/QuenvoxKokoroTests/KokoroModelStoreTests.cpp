// The model store over a cache filled from the local hub: all-or-nothing loading on per-stage
// compute units, the default voice, voices on demand, recovery of a damaged bundle, cleanup.

#include <gtest/gtest.h>

#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovModelStore.hpp"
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

// Each store() call builds a fresh store over the same models path, so a second store sees
// whatever the first left in the cache.
struct StoreFixture {
  KokoroHub hub;
  fs::path repo = hub.repoDirectory(ZoruviVovVariant::english);
  testsupport::ScopedLogCapture log;

  // A filled cache lets loading finish without any download.
  void fillCache() {
    fs::create_directories(repo.parent_path());
    fs::copy(hub.served.path() / "ANE", repo, fs::copy_options::recursive);
  }
  // By default each stage runs on its own compute units from the aneTailGpu table, which the test
  // indexes by stage.
  ZoruviVovModelStore store(ZoruviVovComputeUnits units = ZoruviVovComputeUnits::aneTailGpu) const {
    return ZoruviVovModelStore(hub.models.path(), units, ZoruviVovVariant::english);
  }
  // Makes one hub path answer 404, so that file can be neither fetched nor fetched again.
  void refuse(const std::string& path) {
    hub.hub.server.route(quenvoxtests::FakeHub::resolvePath(KokoroHub::repository, path),
                         [](const LocalHttpServer::Request&) { return LocalHttpServer::Response::text(404, "no"); });
  }
};

// Returns the kind and, when text is given, stores the error's text there. With no error it
// returns audioConversionFailed, which callers do not expect, so their comparison fails.
ZoruviVovError::Kind storeErrorKind(const std::function<void()>& call, std::string* text = nullptr) {
  const auto error = testsupport::expectError<ZoruviVovError>(call);
  if (!error) return ZoruviVovError::Kind::audioConversionFailed;
  if (text) *text = error->text();
  return error->kind();
}

TEST(KokoroModelStoreTest, LoadsEveryStageOnItsUnitsWithVocabularyAndDefaultVoiceOnce) {
  StoreFixture fixture;
  fixture.fillCache();
  auto store = fixture.store();
  EXPECT_FALSE(store.isLoaded());
  store.loadIfNeeded();
  EXPECT_TRUE(store.isLoaded());
  // The full cache means loading made no request.
  EXPECT_EQ(fixture.hub.fileRequests(), 0u);
  for (const auto stage : allZoruviVovStages) {
    const auto model = store.model(stage);
    EXPECT_EQ(model->bundlePath(), fixture.repo / std::string(bundleName(stage)));
    EXPECT_EQ(model->configuration().computeUnits, ZoruviVovComputeUnits::aneTailGpu[stage]);
    EXPECT_TRUE(model->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(fixture.log->logged("  loaded " + std::string(bundleName(stage)) + " in "));
  }
  EXPECT_EQ(store.vocabulary()->count(), 31u);
  EXPECT_TRUE(fixture.log->logged("Loaded vocab (31 entries)"));
  EXPECT_TRUE(fixture.log->logged("Loaded voice pack 'af_heart'"));
  EXPECT_TRUE(fixture.log->logged("All 7 ZoruviVov models loaded in "));

  // After the log is cleared, a second loadIfNeeded logs nothing, showing that it returns early
  // once loaded.
  fixture.log->clear();
  store.loadIfNeeded();
  EXPECT_TRUE(fixture.log->systemLog().empty());

  // Voices on demand: fetched once, then cached by name.
  fixture.hub.hub.server.route(quenvoxtests::FakeHub::resolvePath(KokoroHub::repository, "ANE/af_bella.bin"),
                               [](const LocalHttpServer::Request&) {
                                 return LocalHttpServer::Response::text(200, kokorotests::voicePackBytes(4));
                               });
  // The first call downloads; the second returns the same pointer, so one request in total.
  const auto bella = store.voicePack("af_bella");
  EXPECT_EQ(bella->storage()[1], kokorotests::voicePackValue(4, 0, 1));
  EXPECT_EQ(store.voicePack("af_bella"), bella);
  EXPECT_EQ(fixture.hub.fileRequests(), 1u);

  store.cleanup();
  EXPECT_FALSE(store.isLoaded());
  // After cleanup, each accessor throws modelNotLoaded, and the error text names the missing
  // bundle.
  EXPECT_EQ(storeErrorKind([&] { store.vocabulary(); }), ZoruviVovError::Kind::modelNotLoaded);
  std::string name;
  EXPECT_EQ(storeErrorKind([&] { store.model(ZoruviVovStage::tail); }, &name), ZoruviVovError::Kind::modelNotLoaded);
  EXPECT_EQ(name, "KokoroTail_v2.mlmodelc");
  // Cleanup can be undone: loading again succeeds.
  store.loadIfNeeded();
  EXPECT_TRUE(store.isLoaded());
}

TEST(KokoroModelStoreTest, NothingIsCommittedWhenAStageIsMissing) {
  StoreFixture fixture;
  // A copy of the served folder without the tail bundle, published by a second hub.
  const auto served = fixture.hub.served.path() / "partial";
  fs::copy(fixture.hub.served.path() / "ANE", served, fs::copy_options::recursive);
  fs::remove_all(served / "KokoroTail_v2.mlmodelc");
  quenvoxtests::FakeHub partialHub;  // the latest hub wins the registry while it lives
  partialHub.addFolder(KokoroHub::repository, served, "ANE");
  auto store = fixture.store();
  // The hub names the bundle it cannot serve; its error passes through unchanged.
  const auto error = testsupport::expectError<DownloadError>([&] { store.loadIfNeeded(); });
  // The DownloadError is passed through, not wrapped in a ZoruviVovError.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DownloadError::Kind::modelNotFound);
  EXPECT_FALSE(store.isLoaded());
  std::string name;
  // No stage is committed, even one other than the missing tail, and voicePack reports the
  // repository as not initialized.
  EXPECT_EQ(storeErrorKind([&] { store.model(ZoruviVovStage::albert); }), ZoruviVovError::Kind::modelNotLoaded);
  EXPECT_EQ(storeErrorKind([&] { store.voicePack("af_heart"); }, &name), ZoruviVovError::Kind::modelNotLoaded);
  EXPECT_EQ(name, "voice pack (repo not initialized)");
}

TEST(KokoroModelStoreTest, AFailingDefaultVoiceLeavesTheModelsLoaded) {
  StoreFixture fixture;
  fixture.fillCache();
  // The cached voice is damaged and both hub paths for it refuse, so the default voice can be
  // neither read nor fetched again.
  testsupport::writeFile(fixture.repo / "af_heart.bin", "damaged");
  fixture.refuse("ANE/af_heart.bin");
  fixture.refuse("voices/af_heart.json");
  auto store = fixture.store();
  // The voice failure is thrown after the models are committed, so they stay loaded.
  EXPECT_EQ(storeErrorKind([&] { store.loadIfNeeded(); }), ZoruviVovError::Kind::voiceNotFound);
  EXPECT_TRUE(store.isLoaded());
  for (const auto stage : allZoruviVovStages) EXPECT_NE(store.model(stage), nullptr);
  store.loadIfNeeded();  // loaded: returns at once
}

TEST(KokoroModelStoreTest, ADamagedBundleJudgedCompleteIsFetchedOnceMore) {
  StoreFixture fixture;
  fixture.fillCache();
  const auto manifest = fixture.repo / "KokoroVocoder.mlmodelc/manifest.json";
  // The manifest is corrupted in a bundle that otherwise looks complete on disk.
  testsupport::writeFile(manifest, "{ not json");
  {
    // Offline mode is on only for this block; ScopedSetting restores it afterwards.
    testsupport::ScopedSetting offline(HFClient::offlineMode, HFClient::setOfflineMode, true);
    auto store = fixture.store();
    testsupport::expectError<platform::MLModelError>([&] { store.loadIfNeeded(); });
    // Offline, the load fails with MLModelError and the damaged bundle is left in place.
    EXPECT_EQ(testsupport::readFile(manifest), "{ not json");  // offline: nothing deleted
  }
  auto store = fixture.store();
  // Online, the store deletes the damaged bundle, downloads it and loads it, as the log line below
  // records.
  store.loadIfNeeded();
  EXPECT_TRUE(store.isLoaded());
  EXPECT_NE(testsupport::readFile(manifest), "{ not json");
  EXPECT_TRUE(fixture.log->logged("Cached KokoroVocoder.mlmodelc failed to load; deleting it and downloading it again"));
}

}  // namespace
