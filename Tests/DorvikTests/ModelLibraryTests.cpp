// The model library: downloads with progress in hundredths, cancelling, failures with their
// messages, removal (also during a download, and one that fails), and what it reads at start.

#include "Dorvik/ModelLibrary.hpp"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikModels/ModelDownloadError.hpp"
#include "DorvikTests/Desktop/SettingsBench.hpp"
#include "Platform/Files/FileError.hpp"
#include "Support/TemporaryDirectory.hpp"

using dorvik::CatalogModel;
using dorvik::ModelLibrary;
using State = dorvik::ModelLibrary::State;

namespace {

// Every notification on the states property records the model's current state into `shown`. That
// gives the exact sequence an observer would see.
class ModelLibraryTest : public ::testing::Test {
 protected:
  ModelLibraryTest() {
    // The callback takes no payload; it reads the state again through the library when the
    // notification fires.
    watch = bench.library->observe(ModelLibrary::Property::states, [this] { shown.push_back(library().state(model)); });
  }
  ModelLibrary& library() { return *bench.library; }
  std::filesystem::path folder() const { return bench.library->store().folder(model); }
  // `hundredths` of the model's size in bytes, rounded down.
  std::int64_t part(double fraction) const { return static_cast<std::int64_t>(model.totalBytes() * fraction); }

  // The bench supplies the library, a scriptable download, the desktop's run loop and work queue,
  // settle(), and the libraryChanges counter that the tests read.
  settingstest::SettingsBench bench;
  const CatalogModel& model = dorvik::ModelCatalog::whisperTinyEn();
  std::vector<State> shown;  // every state the observers saw, in order
  // Members are destroyed in reverse order, so this subscription goes first. No notification can
  // then reach the lambda after `shown` or the bench is gone.
  platform::Subscription watch;
};

TEST_F(ModelLibraryTest, ADownloadShowsHundredthsOnlyUpwardsThenInstalledAndAnnouncesItOnce) {
  settingstest::ScriptedDownload download;
  // There are 2000 reports, each 1/2000 of the size larger than the last. Report i reaches
  // hundredth floor(i / 20), so most reports fall within a hundredth already shown.
  for (int i = 1; i <= 2000; ++i) download.reports.push_back(model.totalBytes() * i / 2000);
  // 999 of 1000 reads 0.99; a report behind the one shown changes nothing.
  download.reports.insert(download.reports.begin() + 1998, {part(0.999), part(0.5)});
  bench.script(download);
  library().download(model);
  // A second download call for the same model adds no job; the pending count below stays at one.
  library().download(model);  // a second press while it runs starts nothing
  EXPECT_EQ(library().state(model), State::downloading(0));
  EXPECT_EQ(bench.desktop.work.pending(), 1u);
  // settle runs the queued download work and the loop callbacks it posts.
  bench.settle();

  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.back(), State::installed());
  EXPECT_EQ(shown[shown.size() - 2], State::downloading(1.0));
  EXPECT_EQ(shown[shown.size() - 3], State::downloading(0.99));
  // 0, then each hundredth once, then installed: never more than 100 progress changes.
  EXPECT_EQ(shown.size(), 102u);
  // The final entry, installed, is left out. Every downloading fraction must be strictly above the
  // one before it.
  for (std::size_t i = 1; i + 1 < shown.size(); ++i) {
    EXPECT_LT(shown[i - 1].as<State::Downloading>()->fraction, shown[i].as<State::Downloading>()->fraction);
  }
  EXPECT_EQ(bench.libraryChanges, 1);
  EXPECT_FALSE(library().isDownloading(model));
}

// `name` becomes the test's suffix through the name generator below. `end` is the scripted
// download's ending, and `expected` is the state after settle.
struct EndCase {
  std::string name;
  std::function<void(const CatalogModel&, const dorvik::ModelStore&)> end;
  bool cancelFirst;
  State expected;
};

class DownloadEndTest : public ModelLibraryTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DownloadEndTest, AnUnfinishedDownloadEndsWithoutAnnouncingAChange) {
  // The script gives one report at 30 % and then the case's ending.
  bench.script({.reports = {part(0.3)}, .end = GetParam().end});
  library().download(model);
  if (GetParam().cancelFirst) library().cancel(model);
  EXPECT_EQ(library().state(model), State::downloading(0));  // until the installer stops
  bench.settle();
  EXPECT_EQ(library().state(model), GetParam().expected);
  // Neither a cancel nor a failure counts as a library change.
  EXPECT_EQ(bench.libraryChanges, 0);
  EXPECT_FALSE(library().isDownloading(model));
}

INSTANTIATE_TEST_SUITE_P(
    EachWay, DownloadEndTest,
    ::testing::Values(
        EndCase{"Cancelled", nullptr, true, State::notInstalled()},
        // The installer finished although cancelled: the cancel still wins.
        EndCase{"CancelledButReturned", [](const CatalogModel&, const dorvik::ModelStore&) {}, true,
                State::notInstalled()},
        EndCase{"ServerRefused",
                [](const CatalogModel&, const dorvik::ModelStore&) {
                  // The expected message below shows how the status and file name from this error
                  // appear in the failed state.
                  throw dorvik::ModelDownloadError::httpStatus(404, "ggml-tiny.en.bin");
                },
                false, State::failed("The server answered 404 for ggml-tiny.en.bin.")},
        EndCase{"DiskFailed",
                [](const CatalogModel&, const dorvik::ModelStore&) {
                  throw platform::FileError("write", "/models/x", std::make_error_code(std::errc::no_space_on_device));
                },
                false,
                State::failed(platform::FileError("write", "/models/x", std::make_error_code(std::errc::no_space_on_device))
                                  .localizedDescription())}),
    [](const auto& info) { return info.param.name; });

// A copy is installed first, so the removal below has a folder to delete.
TEST_F(ModelLibraryTest, RemovingDuringADownloadShowsDownloadAtOnceAndDeletesOnlyOnceItEnded) {
  bench.desktop.install(model);  // an older copy is on disk
  library().refresh();
  library().download(model);
  library().remove(model);
  // The state reads not installed right away, yet the old folder stays on disk and nothing is
  // announced until the download has ended in settle.
  EXPECT_EQ(library().state(model), State::notInstalled());
  EXPECT_TRUE(std::filesystem::exists(folder()));
  EXPECT_EQ(bench.libraryChanges, 0);
  bench.settle();
  EXPECT_FALSE(std::filesystem::exists(folder()));
  EXPECT_EQ(library().state(model), State::notInstalled());
  EXPECT_EQ(bench.libraryChanges, 1);
}

// Marks a file immutable, so that even root cannot delete it, and clears the mark again.
class Immutable {
 public:
  // ok_ records whether the flag was actually set, and the destructor clears it only in that case.
  explicit Immutable(std::filesystem::path file) : file_(std::move(file)) { ok_ = set(true); }
  ~Immutable() { if (ok_) set(false); }
  bool ok() const { return ok_; }

 private:
  // The attribute bits are read, changed and written back, which leaves bits other than the
  // immutable one as they were. Failure to open, or a refusal from either ioctl, gives false. Once
  // the file is open, the descriptor is closed on every path.
  bool set(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  std::filesystem::path file_;
  bool ok_ = false;
};

TEST_F(ModelLibraryTest, ARemovalThatFailsKeepsTheModelInstalledSaysWhyAndAnnouncesNothing) {
  bench.desktop.install(model);
  library().refresh();
  ASSERT_EQ(library().state(model), State::installed());
  {
    // Only the model's first file is marked, which is enough to make the removal fail.
    Immutable stuck(folder() / model.files.front().path);
    // Setting this flag is often refused, for example without the needed privilege or on file
    // systems that lack the attribute. The test is skipped rather than failed in that case.
    if (!stuck.ok()) GTEST_SKIP() << "this file system cannot mark a file immutable";
    library().remove(model);
    EXPECT_EQ(library().state(model), State::installed());
    ASSERT_TRUE(library().removalFailure(model));
    // rfind(prefix, 0) == 0 checks that the failure text starts with the prefix. The streamed text
    // shows the whole message if it doesn't.
    EXPECT_EQ(library().removalFailure(model)->rfind("Couldn't remove: ", 0), 0u) << *library().removalFailure(model);
    EXPECT_EQ(bench.libraryChanges, 0);
  }
  // Once it can go, it goes, and the failure is forgotten.
  library().remove(model);
  EXPECT_EQ(library().state(model), State::notInstalled());
  EXPECT_EQ(library().removalFailure(model), std::nullopt);
  EXPECT_EQ(bench.libraryChanges, 1);
}

TEST_F(ModelLibraryTest, StartingReadsWhatIsInstalledAndClearsLeftoverStaging) {
  const auto& complete = dorvik::ModelCatalog::whisperBaseEn();
  const auto& shortFile = dorvik::ModelCatalog::whisperSmallEn();
  bench.desktop.install(complete);
  bench.desktop.install(shortFile);
  // Cutting the small model's first file to 10 bytes makes its install incomplete. The fresh
  // library must report it as not installed.
  std::filesystem::resize_file(bench.library->store().folder(shortFile) / shortFile.files.front().path, 10);
  const auto staging = bench.library->store().incomingFolder(complete) / "part";
  std::filesystem::create_directories(staging.parent_path());
  std::ofstream(staging) << "half";

  // A second library over the same store reads the disk when it is constructed. It reports a state
  // for each catalog model and removes the whole incoming root, along with the half-written
  // staging file.
  ModelLibrary fresh(bench.library->store(), bench.desktop.loop, bench.desktop.work);
  EXPECT_EQ(fresh.state(complete), State::installed());
  EXPECT_EQ(fresh.state(shortFile), State::notInstalled());
  EXPECT_EQ(fresh.states().size(), dorvik::ModelCatalog::all().size());
  EXPECT_FALSE(std::filesystem::exists(bench.library->store().incomingRoot()));
}

}  // namespace
