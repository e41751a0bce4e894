// The online diarizer's models: from the cache or the local hub, the one recovery from a
// damaged cache, offline mode and cancellation, a hub result lacking a bundle, the default
// compute units and the local load.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DiarizerModelDoubles.hpp"
#include "Platform/Concurrency/CancellationToken.hpp"
#include "Quenvox/Diarizer/Core/DiarizerModels.hpp"
#include "Quenvox/Shared/DiarizerError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/Shared/Download/RetryPolicy.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLModelConfiguration;

// Each test starts from a fake hub that serves the double bundles under the diarizer repo at its
// revision. It also gets an empty temporary models root and a log capture whose messages the tests
// check.
class DiarizerModelsTest : public ::testing::Test {
 protected:
  // Publishes the doubles. Each regular file under the published folder is added to the hub under
  // its slash-separated path relative to that folder, so the hub mirrors the bundle layout.
  // Directories are skipped.
  void SetUp() override {
    diarizertests::writeVoiceBundles(published.path());
    for (const auto& entry : fs::recursive_directory_iterator(published.path())) {
      if (!entry.is_regular_file()) continue;
      hub.addFile(remotePath(Repo::diarizer), fs::relative(entry.path(), published.path()).generic_string(),
                  testsupport::readFile(entry.path()), std::string(revision(Repo::diarizer)));
    }
  }
  // The models root; the diarizer cache and the sibling case both live under it, inside the test's
  // own temporary folder.
  fs::path root() const { return temp.path() / "Models"; }
  fs::path cache() const { return root() / "speaker-diarization"; }
  // Counts the hub requests whose path contains "/resolve/". The tests treat these as bundle
  // fetches. A count that stays the same across a call shows that the call fetched nothing.
  std::size_t bundleRequests() const {
    std::size_t count = 0;
    for (const auto& request : hub.server.requests()) count += request.path.find("/resolve/") != std::string::npos;
    return count;
  }

  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory published;
  testsupport::TemporaryDirectory temp;
  testsupport::ScopedLogCapture log;
};

using OfflineSetting = testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool>;

// The first download fetches and compiles both bundles into cache(). The later load from the same
// folder must be served without a single new fetch.
TEST_F(DiarizerModelsTest, DownloadsOnceThenLoadsFromTheCache) {
  const auto first = DiarizerModels::download(cache());
  ASSERT_TRUE(first.segmentationModel() && first.embeddingModel());
  EXPECT_EQ(first.segmentationModel()->bundlePath(), cache() / "pyannote_segmentation.mlmodelc");
  EXPECT_GE(first.compilationDuration(), 0);
  EXPECT_TRUE(log->logged("Checking for diarizer models..."));
  // Kept so that the load below can be shown to add no fetch.
  const auto fetched = bundleRequests();
  EXPECT_GT(fetched, 0U);

  const auto second = DiarizerModels::load(cache());
  EXPECT_EQ(bundleRequests(), fetched);
  EXPECT_TRUE(log->logged("Found speaker-diarization locally, no download needed"));
  EXPECT_EQ(second.embeddingModel()->bundlePath(), cache() / "wespeaker_v2.mlmodelc");

  // A caller's other folder: the bundles land in the sibling cache folder.
  const auto sibling = DiarizerModels::download(root() / "elsewhere");
  // Even though the caller asked for another folder, the bundle path points into cache(), and the
  // requested folder is never created.
  EXPECT_EQ(sibling.segmentationModel()->bundlePath(), cache() / "pyannote_segmentation.mlmodelc");
  EXPECT_FALSE(fs::exists(root() / "elsewhere"));
}

// Overwriting one compiled bundle's manifest makes the first load fail. The download must then log
// the failure, delete the cache and fetch again, and the manifest must end up rewritten.
TEST_F(DiarizerModelsTest, ADamagedCacheIsPurgedAndFetchedOnce) {
  DiarizerModels::download(cache());
  const auto fetched = bundleRequests();
  const auto manifest = cache() / "wespeaker_v2.mlmodelc" / "manifest.json";
  ASSERT_TRUE(fs::exists(manifest));
  testsupport::writeFile(manifest, "not a manifest");
  const auto models = DiarizerModels::download(cache());
  EXPECT_TRUE(models.embeddingModel());
  // More fetches than the first download took shows that a real re-download happened rather than a
  // repair in place.
  EXPECT_GT(bundleRequests(), fetched);
  EXPECT_TRUE(log->logged("First load failed: "));
  EXPECT_TRUE(log->logged("Deleting cache and re-downloading"));
  EXPECT_NE(testsupport::readFile(manifest), "not a manifest");
}

// Neither offline mode nor a cancelled token may purge a damaged cache. The corrupt manifest must
// survive both calls unchanged.
TEST_F(DiarizerModelsTest, OfflineModeAndCancellationLeaveTheCacheAlone) {
  DiarizerModels::download(cache());
  const auto manifest = cache() / "wespeaker_v2.mlmodelc" / "manifest.json";
  testsupport::writeFile(manifest, "not a manifest");
  {
    // Scoped, so offline mode is restored when the block ends and the cancellation half runs with
    // downloads allowed.
    const OfflineSetting offline(ModelHub::offlineMode, ModelHub::setOfflineMode, true);
    EXPECT_ANY_THROW(DiarizerModels::download(cache()));
    EXPECT_TRUE(log->logged("Offline mode: load failed and re-download blocked. "));
    EXPECT_EQ(testsupport::readFile(manifest), "not a manifest");
  }
  platform::CancellationSource source;
  source.cancel();
  // The token is cancelled before the call, and the segmentation bundle is removed so that the
  // load cannot succeed from the cache.
  fs::remove_all(cache() / "pyannote_segmentation.mlmodelc");
  std::exception_ptr failure;
  // The exception is captured rather than checked by type, so that RetryPolicy::isCancellation can
  // classify it.
  try {
    DiarizerModels::download(cache(), std::nullopt, nullptr, source.token());
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  EXPECT_TRUE(RetryPolicy::isCancellation(failure));
  EXPECT_TRUE(log->logged("Load cancelled; preserving model cache. "));
  EXPECT_EQ(testsupport::readFile(manifest), "not a manifest");
}

TEST_F(DiarizerModelsTest, AHubResultLackingABundleIsADownloadFailure) {
  // A HubLoader that forwards to ModelHub::loadModels and then drops the embedding bundle from the
  // result. The download must then report modelDownloadFailed instead of returning partial models.
  const DiarizerModels::HubLoader lacking = [](Repo repo, const std::vector<std::string>& names, const fs::path& directory,
                                               MLComputeUnits units, const std::optional<std::string>& variant,
                                               const DownloadConfig& config, const DownloadProgressHandler& progress,
                                               const platform::CancellationToken& token) {
    auto loaded = ModelHub::loadModels(repo, names, directory, units, variant, config, progress, token);
    loaded.erase("wespeaker_v2.mlmodelc");
    return loaded;
  };
  const auto error =
      testsupport::expectError<DiarizerError>([&] { DiarizerModels::download(cache(), std::nullopt, nullptr, {}, lacking); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DiarizerError::Kind::modelDownloadFailed);
  EXPECT_EQ(error->errorDescription(), "Failed to download required models.");
}

// With CI set to "1" the default configuration uses cpuAndNeuralEngine, and with CI unset it uses
// all. Both keep the second field true.
TEST_F(DiarizerModelsTest, ComputeUnitsAndConfigurations) {
  {
    const testsupport::ScopedEnvironment ci("CI", "1");
    EXPECT_EQ(DiarizerModels::defaultConfiguration(), (MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true}));
  }
  {
    const testsupport::ScopedEnvironment ci("CI", std::nullopt);
    EXPECT_EQ(DiarizerModels::defaultConfiguration(), (MLModelConfiguration{MLComputeUnits::all, true}));
  }
  // The download honours the compute units alone; the local load the whole configuration.
  const MLModelConfiguration cpu{MLComputeUnits::cpuOnly, false};
  const auto downloaded = DiarizerModels::download(cache(), cpu);
  // The download keeps cpuOnly but still yields true in the second field. The local load from
  // explicit bundle paths returns cpu exactly as given.
  EXPECT_EQ(downloaded.segmentationModel()->configuration(), (MLModelConfiguration{MLComputeUnits::cpuOnly, true}));
  const auto local = DiarizerModels::load(cache() / "pyannote_segmentation.mlmodelc", cache() / "wespeaker_v2.mlmodelc", cpu);
  EXPECT_EQ(local.embeddingModel()->configuration(), cpu);
  EXPECT_TRUE(log->logged("Loading predownloaded models"));
  EXPECT_EQ(DiarizerModels::requiredModelNames(),
            (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
  EXPECT_EQ(DiarizerModels::defaultModelsDirectory().filename(), "speaker-diarization");
  // A segmentation path that does not exist makes the local load throw, even though the embedding
  // path is valid.
  EXPECT_ANY_THROW(DiarizerModels::load(cache() / "missing.mlmodelc", cache() / "wespeaker_v2.mlmodelc"));
}

}  // namespace
}  // namespace quenvox
