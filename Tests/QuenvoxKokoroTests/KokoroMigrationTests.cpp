// The flexible-shape repair of a cached repository folder, on fixture folders whose bundles
// carry a "model.mil" with or without the marker, against the local hub.

#include <gtest/gtest.h>

#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovModelCacheMigrationCoordinator.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovModelCompatibility.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/Kokoro/KokoroFixtures.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"

namespace {

using namespace quenvox;
using kokorotests::KokoroHub;
namespace fs = std::filesystem;

constexpr const char* noiseBundle = "KokoroNoise_v2.mlmodelc";
constexpr const char* tailBundle = "KokoroTail_v2.mlmodelc";
// The coordinator logs under this category, and the tests filter captured messages by it.
constexpr const char* migrationCategory = "ZoruviVovModelCacheMigration";

// Each instance owns its own hub, cache folder and log capture; repo is the English repository
// folder inside the hub's models path and starts out absent.
struct MigrationFolder {
  KokoroHub hub;
  // Declared after hub because its initializer calls hub; moving it above hub would read an
  // unconstructed member.
  fs::path repo = hub.repoDirectory(ZoruviVovVariant::english);
  testsupport::ScopedLogCapture log;

  // The hub's copy of the repository: every bundle current.
  void installCurrent() {
    // The parent must exist for fs::copy to create repo itself and fill it recursively from the
    // hub's served ANE folder.
    fs::create_directories(repo.parent_path());
    fs::copy(hub.served.path() / "ANE", repo, fs::copy_options::recursive);
  }
  // Rewrites the bundle's program text without the flexible-shape marker, so the compatibility
  // check treats the bundle as legacy.
  void makeLegacy(const std::string& name) { kokorotests::writeProgramText(repo / name, false); }
  // A backup sits beside its bundle in repo, named after it with the coordinator's suffix.
  fs::path backup(const std::string& name) const {
    return repo / (name + ZoruviVovModelCacheMigrationCoordinator::backupSuffix);
  }
  // Runs the shared coordinator on this folder; progress is called during any download, which lets
  // a test inspect the folder partway through a repair.
  void repair(const DownloadProgressHandler& progress = nullptr) {
    ZoruviVovModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::zoruviVov, hub.models.path(), repo,
                                                                     progress);
  }
  std::vector<std::string> backups() const {
    std::vector<std::string> found;
    // A missing repo yields an empty list instead of letting directory_iterator throw.
    if (!fs::exists(repo)) return found;
    for (const auto& entry : fs::directory_iterator(repo)) {
      const auto name = entry.path().filename().string();
      if (name.ends_with(ZoruviVovModelCacheMigrationCoordinator::backupSuffix)) found.push_back(name);
    }
    return found;
  }
  // A bundle counts as current when the compatibility check finds flexible-shape metadata in it.
  bool current(const std::string& name) const { return ZoruviVovModelCompatibility::carriesFlexibleShapes(repo / name); }
};

TEST(KokoroMigrationTest, CurrentOrMissingBundlesAreLeftAlone) {
  {
    MigrationFolder folder;  // every bundle marked
    folder.installCurrent();
    folder.repair();
    // No file request and no log message show that a fully marked folder is not touched.
    EXPECT_EQ(folder.hub.fileRequests(), 0u);
    EXPECT_TRUE(folder.log->messages(migrationCategory).empty());
  }
  {
    MigrationFolder folder;  // first install: nothing there yet
    folder.repair();
    EXPECT_EQ(folder.hub.fileRequests(), 0u);
    // Repairing a folder that does not exist yet downloads nothing and creates no bundle.
    EXPECT_FALSE(fs::exists(folder.repo / noiseBundle));
  }
  {
    // Bundles in the runtime's own format have no program text and are current: repairing
    // them would repeat on every run.
    MigrationFolder folder;
    folder.installCurrent();
    for (const auto name : ModelNames::ZoruviVov::requiredCoreMLModels) {
      fs::remove(folder.repo / std::string(name) / "model.mil");
    }
    folder.repair();
    // The second repair shows the first left nothing behind that would trigger work on the next
    // run.
    folder.repair();
    EXPECT_EQ(folder.hub.fileRequests(), 0u);
    EXPECT_TRUE(folder.log->messages(migrationCategory).empty());
  }
}

TEST(KokoroMigrationTest, OneLegacyBundleIsMovedAsideReplacedAndItsBackupRemoved) {
  MigrationFolder folder;
  folder.installCurrent();
  folder.makeLegacy(noiseBundle);
  bool backupDuringDownload = false;
  // The flag is ORed across callbacks, so one sighting of the backup during any progress call is
  // enough; it proves the old bundle was moved aside, not deleted, before the download.
  folder.repair([&](const DownloadProgress&) { backupDuringDownload |= fs::exists(folder.backup(noiseBundle)); });
  EXPECT_TRUE(backupDuringDownload);
  EXPECT_TRUE(folder.current(noiseBundle));
  // A successful replacement removes its backup.
  EXPECT_TRUE(folder.backups().empty());
  EXPECT_EQ(folder.log->messages(migrationCategory, AppLogger::Level::warning),
            std::vector<std::string>{"Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " +
                                     std::string(noiseBundle)});
  EXPECT_TRUE(folder.log->logged("Kokoro ANE flexible-shape cache migration completed"));
  // Only the legacy bundle was fetched again.
  EXPECT_EQ(folder.hub.hub.server.requests("/" + std::string(KokoroHub::repository) + "/resolve/main/ANE/" +
                                           tailBundle + "/model.mil")
                .size(),
            0u);
}

TEST(KokoroMigrationTest, BundleWithoutProgramTextOrManifestIsLegacy) {
  MigrationFolder folder;
  folder.installCurrent();
  fs::remove_all(folder.repo / tailBundle);
  // With neither model.mil nor manifest.json, a lone coremldata.bin is enough to mark the bundle
  // as legacy.
  testsupport::writeFile(folder.repo / tailBundle / "coremldata.bin", "old");
  // Only the tail comes back: noise and the albert bundle are current copies, and Absent.mlmodelc
  // does not exist, so it is skipped.
  EXPECT_EQ(ZoruviVovModelCompatibility::existingBundlesRequiringMigration(
                folder.repo, {tailBundle, noiseBundle, "KokoroAlbert.mlmodelc", "Absent.mlmodelc"}),
            std::vector<std::string>{tailBundle});
  folder.repair();
  EXPECT_TRUE(folder.current(tailBundle));
}

TEST(KokoroMigrationTest, FailedRepairsPutEveryOldBundleBack) {
  {
    // The hub fails on a replacement bundle: the download fails and is rolled back.
    MigrationFolder folder;
    folder.installCurrent();
    folder.makeLegacy(noiseBundle);
    folder.makeLegacy(tailBundle);
    // A 404 on one tail file fails the whole repair; the checks below show the noise bundle rolled
    // back to its legacy copy too, so the rollback covers every bundle in the run.
    folder.hub.hub.server.route(
        quenvoxtests::FakeHub::resolvePath(KokoroHub::repository, "ANE/" + std::string(tailBundle) + "/coremldata.bin"),
        [](const auto&) { return testsupport::LocalHttpServer::Response::text(404, "gone"); });
    // The error is caught as a platform::Error with its description as the message; the test needs
    // only that something was thrown.
    const auto error = testsupport::expectError<platform::Error>([&] { folder.repair(); },
                                                                 [](const platform::Error& e) { return e.localizedDescription(); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(folder.backups().empty());
    EXPECT_FALSE(folder.current(noiseBundle));
    EXPECT_FALSE(folder.current(tailBundle));
    // The restored noise bundle still holds its manifest, so the whole old folder came back, not
    // just its program text.
    EXPECT_TRUE(fs::exists(folder.repo / noiseBundle / "manifest.json"));
  }
  {
    // The hub still serves legacy bundles: downloadFailed names them and the old ones return.
    MigrationFolder folder;
    folder.installCurrent();
    folder.makeLegacy(noiseBundle);
    folder.makeLegacy(tailBundle);
    fs::copy_file(folder.repo / noiseBundle / "model.mil", folder.repo / "legacy.mil");
    // The hub's own copies are made legacy and republished, so the downloads arrive without the
    // marker and fail the check made after downloading.
    kokorotests::writeProgramText(folder.hub.served.path() / "ANE" / noiseBundle, false);
    kokorotests::writeProgramText(folder.hub.served.path() / "ANE" / tailBundle, false);
    folder.hub.publish(folder.hub.served.path() / "ANE", "ANE");
    // Only the old bundle holds this file, so finding it afterwards shows the old bundle, not the
    // download, is back in place.
    testsupport::writeFile(folder.repo / noiseBundle / "marker-of-old", "old");
    const auto error = testsupport::expectError<ZoruviVovError>([&] { folder.repair(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ZoruviVovError::Kind::downloadFailed);
    // The message lists the failing bundles in the order noise, then tail, separated by commas.
    EXPECT_EQ(error->localizedDescription(),
              "ZoruviVov download failed: Replacement bundles still lack FlexibleShapeInformation: " +
                  std::string(noiseBundle) + ", " + tailBundle);
    EXPECT_TRUE(fs::exists(folder.repo / noiseBundle / "marker-of-old"));
    EXPECT_TRUE(folder.backups().empty());
  }
}

TEST(KokoroMigrationTest, LeftoverBackupsAreFinishedOrUndoneOnTheNextRun) {
  {
    // Replaced: the new bundle carries the marker, so the backup is stale and goes.
    MigrationFolder folder;
    folder.installCurrent();
    // A backup beside a current bundle is stale: it is deleted, and nothing is downloaded.
    fs::create_directories(folder.backup(noiseBundle));
    testsupport::writeFile(folder.backup(noiseBundle) / "model.mil", "old");
    folder.repair();
    EXPECT_TRUE(folder.backups().empty());
    EXPECT_EQ(folder.hub.fileRequests(), 0u);
  }
  {
    // Moved aside: the bundle is missing, so the backup comes back and is repaired again.
    MigrationFolder folder;
    folder.installCurrent();
    folder.makeLegacy(noiseBundle);
    // Leaves the state of a run interrupted after the move aside and before the download.
    fs::rename(folder.repo / noiseBundle, folder.backup(noiseBundle));
    folder.repair();
    EXPECT_TRUE(folder.log->logged("Recovered interrupted Kokoro ANE cache migration for " + std::string(noiseBundle)));
    EXPECT_TRUE(folder.log->logged("Replacing legacy Kokoro ANE bundles"));
    EXPECT_TRUE(folder.current(noiseBundle));
    EXPECT_TRUE(folder.backups().empty());
  }
  {
    // A partial new bundle beside its backup is replaced by the backup first.
    MigrationFolder folder;
    folder.installCurrent();
    folder.makeLegacy(tailBundle);
    fs::rename(folder.repo / tailBundle, folder.backup(tailBundle));
    // A partial folder sits where the bundle belongs; repair puts the backup over it before
    // replacing it properly.
    testsupport::writeFile(folder.repo / tailBundle / "coremldata.bin", "partial");
    folder.repair();
    EXPECT_TRUE(folder.current(tailBundle));
    EXPECT_TRUE(folder.backups().empty());
  }
}

}  // namespace
