/*
 * Runs PocketTtsResourceDownloader against a FakeHub that serves the pack repository, with a
 * temporary cache. DownloaderHub publishes a pack built from model doubles plus files that a
 * download must skip. It counts requests per file, and it counts folder listings as requests whose
 * path contains "/tree/". The tests cover the skip rules, a first full download followed by
 * single-file backfills, the aneState and 24-layer cases, voice fetching with validation, and the
 * encoder fallbacks. ScopedSetting switches offline mode to show which steps reach the network.
 */
#include <gtest/gtest.h>

#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "QuenvoxPocketTTSTests/PocketTtsFixtures.hpp"
#include "Quenvox/Shared/Download/AssetDownloader.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quenvox::pockettts;
using namespace pockettts_fixtures;
using quenvox::PocketTtsModelPlacement;
using quenvox::PocketTtsPrecision;
using Downloader = PocketTtsResourceDownloader;

struct DownloaderHub {
  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory cache;

  // Publishes a gpu pack of model doubles under v2.1/<raw> plus files no download may take.
  void publishPack(PocketTtsLanguage language, bool bosBeforeVoice = true) {
    // The pack is built in its own temporary folder and published under
    // repoSubdirectory(language).
    testsupport::TemporaryDirectory pack;
    writeModelDoubles(pack.path());
    writeConstants(pack.path(), {.embedRows = 400, .bosBeforeVoice = bosBeforeVoice});
    // flowlm_stepv2, the _ane bundle, the .mlpackage, verify.wav and the constants folder must not
    // arrive under a gpu placement; README.md is expected to arrive.
    testsupport::writeFile(pack.path() / "flowlm_stepv2.mlmodelc/coremldata.bin", "int8");
    testsupport::writeFile(pack.path() / "cond_prefill_ane.mlmodelc/coremldata.bin", "ane");
    testsupport::writeFile(pack.path() / "model.mlpackage/Data/weights.bin", "pkg");
    testsupport::writeFile(pack.path() / "verify.wav", "wav");
    testsupport::writeFile(pack.path() / "constants/old.bin", "old");
    testsupport::writeFile(pack.path() / "README.md", "readme");
    hub.addFolder(packRepository, pack.path(), repoSubdirectory(language));
  }

  fs::path root(PocketTtsLanguage language) const { return Downloader::languageRoot(language, cache.path()); }

  // Counts requests for a single file of packRepository, using the path FakeHub::resolvePath
  // builds for it.
  std::size_t requestsTo(const std::string& relative) const {
    return hub.server.requests(quenvoxtests::FakeHub::resolvePath(packRepository, relative)).size();
  }
  // A pack that is already complete in the cache must not add to this count.
  std::size_t listings() const {
    std::size_t count = 0;
    for (const auto& request : hub.server.requests()) count += request.path.find("/tree/") != std::string::npos;
    return count;
  }
};

TEST(PocketTtsResourceDownloader, SkipsAssetsOutsideThePlacement) {
  // The required set names the bundles the placement needs, plus constants_bin; another .mlmodelc
  // such as cond_prefill.mlmodelc is skipped when only its _ane variant is required.
  const std::set<std::string> required{"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "constants_bin"};
  struct Row {
    const char* path;
    bool skipped;
  };
  // A .mlpackage is skipped both as the package itself and for the files inside it. constants/ is
  // skipped but constants_bin/ is not, and notes.txt is kept because no skip rule matches it.
  for (const auto& row : std::vector<Row>{{"v2.1/english/cond_prefill.mlmodelc/coremldata.bin", true},
                                          {"v2.1/english/cond_prefill_ane.mlmodelc/weights/w.bin", false},
                                          {"v2.1/english/x.mlpackage", true},
                                          {"v2.1/english/x.mlpackage/Manifest.json", true},
                                          {"v2.1/english/.DS_Store", true},
                                          {"v2.1/english/verify.wav", true},
                                          {"v2.1/english/constants/a.bin", true},
                                          {"v2.1/english/constants_bin/alba.safetensors", false},
                                          {"v2.1/english/mimi_encoderv3.mlmodelc/coremldata.bin", true},
                                          {"v2.1/english/notes.txt", false}}) {
    EXPECT_EQ(Downloader::shouldSkipAsset(row.path, required), row.skipped) << row.path;
  }
}

TEST(PocketTtsResourceDownloader, DownloadsAPackOnceThenBackfillsSingleFiles) {
  DownloaderHub fixture;
  fixture.publishPack(PocketTtsLanguage::english);
  const auto root = Downloader::ensureModels(PocketTtsLanguage::english, fixture.cache.path(), PocketTtsPrecision::fp16,
                                             PocketTtsModelPlacement::gpu);
  // The cache layout is Models/pocket-tts/v2.1/<language> under the cache root.
  EXPECT_EQ(root, fixture.cache.path() / "Models/pocket-tts/v2.1/english");
  EXPECT_TRUE(fs::exists(root / "flowlm_step.mlmodelc/coremldata.bin"));
  EXPECT_TRUE(fs::exists(root / "constants_bin/alba.safetensors"));
  EXPECT_TRUE(fs::exists(root / "README.md"));
  for (const char* skipped : {"flowlm_stepv2.mlmodelc", "cond_prefill_ane.mlmodelc", "model.mlpackage", "verify.wav", "constants"}) {
    EXPECT_FALSE(fs::exists(root / skipped)) << skipped;
  }
  // A 6-layer language never asks for encoder_recover_pinv.bin; compare french24L below.
  EXPECT_EQ(fixture.requestsTo("encoder_recover_pinv.bin"), 0u);

  // Cached: no listing; a stale variant goes, a missing bos_before_voice.bin comes alone.
  const auto listings = fixture.listings();
  testsupport::writeFile(root / "flowlm_stepv2.mlmodelc/coremldata.bin", "stale");
  fs::remove(root / "constants_bin/bos_before_voice.bin");
  Downloader::ensureModels(PocketTtsLanguage::english, fixture.cache.path(), PocketTtsPrecision::fp16,
                           PocketTtsModelPlacement::gpu);
  EXPECT_EQ(fixture.listings(), listings);
  EXPECT_FALSE(fs::exists(root / "flowlm_stepv2.mlmodelc"));
  // The backfill restores the file at its full 4096 bytes, and the stale stepv2 variant is
  // deleted.
  EXPECT_EQ(fs::file_size(root / "constants_bin/bos_before_voice.bin"), 4096u);

  // A damaged backfill is fetched again; offline, the backfill fails quietly and the pack stands.
  testsupport::writeFile(root / "constants_bin/bos_before_voice.bin", "<html>oops</html>");
  {
    const testsupport::ScopedSetting offline(quenvox::HFClient::offlineMode, quenvox::HFClient::setOfflineMode, true);
    // While offline, the damaged file is noticed but no request reaches the hub, and ensureModels
    // still returns without error.
    const auto before = fixture.requestsTo("v2.1/english/constants_bin/bos_before_voice.bin");
    EXPECT_NO_THROW(Downloader::ensureModels(PocketTtsLanguage::english, fixture.cache.path(), PocketTtsPrecision::fp16,
                                             PocketTtsModelPlacement::gpu));
    EXPECT_EQ(fixture.requestsTo("v2.1/english/constants_bin/bos_before_voice.bin"), before);
  }
  // Back online, the damaged file is replaced at full size.
  Downloader::ensureModels(PocketTtsLanguage::english, fixture.cache.path(), PocketTtsPrecision::fp16,
                           PocketTtsModelPlacement::gpu);
  EXPECT_EQ(fs::file_size(root / "constants_bin/bos_before_voice.bin"), 4096u);

  // A bundle left without its coremldata.bin makes the pack incomplete: it is fetched again.
  fs::remove(root / "mimi_decoder.mlmodelc/coremldata.bin");
  // A bundle without coremldata.bin counts as incomplete, so the pack is listed and fetched again.
  Downloader::ensureModels(PocketTtsLanguage::english, fixture.cache.path(), PocketTtsPrecision::fp16,
                           PocketTtsModelPlacement::gpu);
  EXPECT_GT(fixture.listings(), listings);
  EXPECT_TRUE(fs::exists(root / "mimi_decoder.mlmodelc/coremldata.bin"));
}

TEST(PocketTtsResourceDownloader, RefusesAStatePackWithoutItsBundleAndFetchesProjectionsFor24Layers) {
  DownloaderHub fixture;
  fixture.publishPack(PocketTtsLanguage::english);
  {
    const testsupport::ScopedSetting offline(quenvox::HFClient::offlineMode, quenvox::HFClient::setOfflineMode, true);
    // With an empty cache and offline mode on, there is nothing to fall back on, so the call fails
    // with networkDisabled.
    EXPECT_EQ(testsupport::expectError<quenvox::DownloadError>(
                  [&] {
                    Downloader::ensureModels(PocketTtsLanguage::english, fixture.cache.path(), PocketTtsPrecision::fp16,
                                             PocketTtsModelPlacement::gpu);
                  },
                  &quenvox::DownloadError::kind),
              quenvox::DownloadError::Kind::networkDisabled);
  }
  // This runs online once the offline scope has ended; aneState needs pocket_state.mlmodelc, which
  // the pack does not provide, and the error gives the path under the language root where it is
  // expected.
  const auto missing = testsupport::expectError<PocketTTSError>(
      [&] {
        Downloader::ensureModels(PocketTtsLanguage::english, fixture.cache.path(), PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::aneState);
      },
      &PocketTTSError::text);
  EXPECT_EQ(missing, "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. "
                     "Install the Trial 23 multifunction artifact (Corvel bench_pipeline_mlstate.py, "
                     "pocket_flowlm_mf_state.mlmodelc) at " +
                         (fixture.root(PocketTtsLanguage::english) / "pocket_state.mlmodelc").string() + ".");

  fixture.publishPack(PocketTtsLanguage::french24L);
  // A 1000-byte file has the wrong size, so it is requested but not kept.
  fixture.hub.addFile(packRepository, "encoder_recover_pinv.bin", std::string(1000, 'x'));  // wrong size: not kept
  Downloader::ensureModels(PocketTtsLanguage::french24L, fixture.cache.path(), PocketTtsPrecision::fp16,
                           PocketTtsModelPlacement::gpu);
  EXPECT_EQ(fixture.requestsTo("encoder_recover_pinv.bin"), 1u);
  EXPECT_FALSE(fs::exists(Downloader::repositoryFolder(fixture.cache.path()) / "encoder_recover_pinv.bin"));
  // 32768 floats at 4 bytes each make the 131072 bytes the size check accepts.
  fixture.hub.addFile(packRepository, "encoder_recover_pinv.bin", floatBytes(std::vector<float>(32768)));
  fixture.hub.addFile(packRepository, "v2.1/french_24l/constants_bin/speaker_proj_weight.bin",
                      floatBytes(std::vector<float>(32768)));
  // The 24-layer pack also fetches constants_bin/speaker_proj_weight.bin.
  Downloader::ensureModels(PocketTtsLanguage::french24L, fixture.cache.path(), PocketTtsPrecision::fp16,
                           PocketTtsModelPlacement::gpu);
  EXPECT_EQ(fs::file_size(Downloader::repositoryFolder(fixture.cache.path()) / "encoder_recover_pinv.bin"), 131072u);
  EXPECT_TRUE(fs::exists(fixture.root(PocketTtsLanguage::french24L) / "constants_bin/speaker_proj_weight.bin"));
}

TEST(PocketTtsResourceDownloader, FetchesVoicesCheckingThemFirst) {
  DownloaderHub fixture;
  const auto root = fixture.root(PocketTtsLanguage::english);
  // The constants have no voices, so every voice here has to come from the hub.
  writeConstants(root, {.embedRows = 1, .voices = {}});
  fixture.hub.addFile(packRepository, "v2.1/english/constants_bin/x.safetensors", voiceFile(6, 2, 2));
  // "../x" is reduced to the name x, which is the one request counted below; the fixture's voice
  // has 6 layers.
  const auto voice = Downloader::ensureVoice("../x", PocketTtsLanguage::english, root);
  ASSERT_TRUE(voice.cacheSnapshot);
  EXPECT_EQ(voice.cacheSnapshot->layers.size(), 6u);
  EXPECT_EQ(fixture.requestsTo("v2.1/english/constants_bin/x.safetensors"), 1u);
  // The second call is served from the cache, so the request count stays at 1.
  Downloader::ensureVoice("x", PocketTtsLanguage::english, root);
  EXPECT_EQ(fixture.requestsTo("v2.1/english/constants_bin/x.safetensors"), 1u);

  // A damaged cached voice is fetched once more.
  testsupport::writeFile(root / "constants_bin/x.safetensors", "garbage");
  EXPECT_TRUE(Downloader::ensureVoice("x", PocketTtsLanguage::english, root).cacheSnapshot);
  EXPECT_EQ(fixture.requestsTo("v2.1/english/constants_bin/x.safetensors"), 2u);

  // A 404 from the hub surfaces as AssetDownloader::Error, naming the voice and the language.
  const auto missing = testsupport::expectError<quenvox::AssetDownloader::Error>(
      [&] { Downloader::ensureVoice("nobody", PocketTtsLanguage::english, root); },
      &quenvox::AssetDownloader::Error::localizedDescription);
  EXPECT_EQ(missing, "Unexpected response (status 404) while downloading nobody voice prompt (english)");
  // An HTML page served as a voice fails validation as corruptedModel and is not left in the
  // cache.
  fixture.hub.addFile(packRepository, "v2.1/english/constants_bin/page.safetensors", "<html>error</html>");
  EXPECT_EQ(testsupport::expectError<PocketTTSError>([&] { Downloader::ensureVoice("page", PocketTtsLanguage::english, root); },
                                                     &PocketTTSError::kind),
            PocketTTSError::Kind::corruptedModel);
  EXPECT_FALSE(fs::exists(root / "constants_bin/page.safetensors"));
  // "///" has no usable name, so it is rejected before any request is made.
  EXPECT_EQ(testsupport::expectError<PocketTTSError>([&] { Downloader::ensureVoice("///", PocketTtsLanguage::english, root); },
                                                     &PocketTTSError::text),
            "Invalid voice name: ///");
  // Offline mode stays on until the end of the test; a voice that is not cached then fails with
  // networkDisabled.
  const testsupport::ScopedSetting offline(quenvox::HFClient::offlineMode, quenvox::HFClient::setOfflineMode, true);
  EXPECT_EQ(testsupport::expectError<quenvox::DownloadError>(
                [&] { Downloader::ensureVoice("other", PocketTtsLanguage::english, root); }, &quenvox::DownloadError::kind),
            quenvox::DownloadError::Kind::networkDisabled);
}

TEST(PocketTtsResourceDownloader, FallsBackWhenThePackEncoderStaysIncomplete) {
  DownloaderHub fixture;
  // A pack encoder without coremldata.bin is incomplete, and the result is nullopt, not an error,
  // so the caller can fall back.
  fixture.hub.addFile(packRepository, "v2.1/german/mimi_encoderv3.mlmodelc/weights.bin", "no coremldata");
  EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, fixture.cache.path()), std::nullopt);
  // Once coremldata.bin is published, the bundle path under the language root is returned.
  fixture.hub.addFile(packRepository, "v2.1/german/mimi_encoderv3.mlmodelc/coremldata.bin", "x");
  EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, fixture.cache.path()),
            fixture.root(PocketTtsLanguage::german) / "mimi_encoderv3.mlmodelc");
  // The repository-level v2 encoder, unlike the pack encoder, throws when it stays incomplete.
  fixture.hub.addFile(packRepository, "mimi_encoderv2.mlmodelc/weights.bin", "no coremldata");
  EXPECT_EQ(testsupport::expectError<PocketTTSError>([&] { Downloader::ensureMimiEncoder(fixture.cache.path()); },
                                                     &PocketTTSError::text),
            "Failed to download Mimi encoder model");
  fixture.hub.addFile(packRepository, "mimi_encoderv2.mlmodelc/coremldata.bin", "x");
  // With coremldata.bin published, the bundle path under repositoryFolder is returned.
  EXPECT_EQ(Downloader::ensureMimiEncoder(fixture.cache.path()),
            Downloader::repositoryFolder(fixture.cache.path()) / "mimi_encoderv2.mlmodelc");
}

}  // namespace
