/*
 * Tests ModelInstaller::install, which checks a staging folder against a catalogue entry and moves
 * it into the store in place of any earlier copy. A move function can be passed in, letting tests
 * fail one step and count the moves made. The tests pin down that a bad file or a failed move
 * leaves both the installed copy and the staging folder, and that paths reaching out of the store
 * are refused.
 */
#include <gtest/gtest.h>

#include "DorvikModels/ModelDownloadError.hpp"
#include "DorvikModels/ModelInstaller.hpp"
#include "DorvikModelsTests/ModelFixtures.hpp"
#include "Platform/Files/FileError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace dorvik {
namespace {

namespace fs = std::filesystem;
using testing::FixtureFile;

class ModelInstallerTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory temporary;
  ModelStore store{temporary.path() / "Models"};
  // The nested path makes the installer check a file inside sub-folders.
  std::vector<FixtureFile> files{{"Decoder.mlmodelc/weights/weight.bin", testing::filler(500, 1)},
                                 {"vocab.json", testing::filler(40, 2)}};
  CatalogModel entry = testing::entryOf("model-a", "https://hub.example/a/", files);
  fs::path staging = store.incomingFolder(entry);

  // An earlier installation of the entry, with a file the catalogue no longer lists.
  void installOldCopy() {
    testing::writeFiles(store.folder(entry), files);
    // old-only.bin is not in the catalogue: its presence shows the old copy survived, and its
    // absence that the folder was replaced.
    testing::writeFiles(store.folder(entry), {{"old-only.bin", "old"}});
  }
  bool oldCopyIntact() const { return store.isInstalled(entry) && fs::exists(store.folder(entry) / "old-only.bin"); }
};

TEST_F(ModelInstallerTest, MovesACheckedStagingFolderIntoPlace) {
  testing::writeFiles(staging, files);
  ModelInstaller::install(entry, staging, store);
  EXPECT_TRUE(store.isInstalled(entry));
  EXPECT_EQ(testsupport::readFile(store.folder(entry) / "vocab.json"), files[1].contents);
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(ModelInstallerTest, ReplacesAnInstalledCopyEntirely) {
  installOldCopy();
  testing::writeFiles(staging, files);
  ModelInstaller::install(entry, staging, store);
  EXPECT_TRUE(store.isInstalled(entry));
  // The old folder is replaced as a whole, not merged, so the unlisted file is gone.
  EXPECT_FALSE(fs::exists(store.folder(entry) / "old-only.bin"));
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(ModelInstallerTest, ABadFileLeavesTheInstalledCopyAndTheStaging) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;  // applied to the staging folder
    ModelDownloadError error;
  };
  // A missing file is reported as a size mismatch; only a file of the right size but other bytes
  // reaches the digest check.
  const std::vector<Case> cases{
      {"missing", [](const fs::path& s) { fs::remove(s / "vocab.json"); },
       ModelDownloadError::sizeMismatch("vocab.json")},
      {"one byte short", [](const fs::path& s) { fs::resize_file(s / "vocab.json", 39); },
       ModelDownloadError::sizeMismatch("vocab.json")},
      {"one byte long", [](const fs::path& s) { fs::resize_file(s / "vocab.json", 41); },
       ModelDownloadError::sizeMismatch("vocab.json")},
      {"same size, other bytes",
       [](const fs::path& s) {
         testing::writeFiles(s, {{"vocab.json", testing::filler(40, 3)}});
       },
       ModelDownloadError::checksumMismatch("vocab.json")},
      {"a link to the right contents",
       [this](const fs::path& s) {
         testing::writeFiles(temporary.path() / "outside", files);
         fs::remove(s / "vocab.json");
         fs::create_symlink(temporary.path() / "outside" / "vocab.json", s / "vocab.json");
       },
       ModelDownloadError::sizeMismatch("vocab.json")},
  };
  installOldCopy();
  for (const auto& c : cases) {
    // Staging is rebuilt for each case, since the previous spoil changed it.
    fs::remove_all(staging);
    testing::writeFiles(staging, files);
    c.spoil(staging);
    EXPECT_EQ(testsupport::caughtError<ModelDownloadError>([&] { ModelInstaller::install(entry, staging, store); }),
              c.error)
        << c.name;
    EXPECT_TRUE(oldCopyIntact()) << c.name;
    EXPECT_TRUE(fs::exists(staging)) << c.name;
  }
}

TEST_F(ModelInstallerTest, AFailedMoveIntoPlaceKeepsTheInstalledCopy) {
  installOldCopy();
  testing::writeFiles(staging, files);
  int moves = 0;
  // Counts every move and fails only the move out of staging, so setting the old copy aside and
  // putting it back both use the real rename.
  const auto failingMove = [&](const fs::path& from, const fs::path& to) {
    ++moves;
    if (from == staging) {
      throw platform::FileError("move", from, std::make_error_code(std::errc::io_error));
    }
    ModelInstaller::rename(from, to);
  };

  EXPECT_THROW(ModelInstaller::install(entry, staging, store, failingMove), platform::FileError);
  EXPECT_EQ(moves, 3) << "aside, into place (fails), back";
  EXPECT_TRUE(oldCopyIntact());
  EXPECT_TRUE(fs::exists(staging / "vocab.json")) << "staging stays for the downloader to delete";

  // The next attempt, with a working move, replaces the old copy.
  ModelInstaller::install(entry, staging, store);
  EXPECT_TRUE(store.isInstalled(entry));
  EXPECT_FALSE(fs::exists(store.folder(entry) / "old-only.bin"));
}

TEST_F(ModelInstallerTest, AFailedMoveWithoutAnInstalledCopyInstallsNothing) {
  testing::writeFiles(staging, files);
  // With no old copy, the only move is the one from staging, and it fails.
  const auto failingMove = [](const fs::path& from, const fs::path&) {
    throw platform::FileError("move", from, std::make_error_code(std::errc::no_space_on_device));
  };
  EXPECT_THROW(ModelInstaller::install(entry, staging, store, failingMove), platform::FileError);
  EXPECT_FALSE(store.isInstalled(entry));
  EXPECT_TRUE(fs::exists(staging));
}

TEST_F(ModelInstallerTest, RefusesPathsThatLeaveTheStore) {
  testing::writeFiles(staging, files);
  CatalogModel climbing = entry;
  // A catalogue path climbing out of staging, listing three bytes with the digest of abc.
  climbing.files = {{"../../outside.bin", 3, testing::sha256Hex("abc")}};
  // The matching bytes sit at the store root, yet the install reports a size mismatch for the
  // climbing path.
  testing::writeFiles(temporary.path(), {{"Models/outside.bin", "abc"}});
  EXPECT_EQ(testsupport::caughtError<ModelDownloadError>([&] { ModelInstaller::install(climbing, staging, store); }),
            ModelDownloadError::sizeMismatch("../../outside.bin"));

  CatalogModel escaping = entry;
  // A folder of .. would place the install outside the store and is refused with a file error.
  escaping.folder = "..";
  EXPECT_THROW(ModelInstaller::install(escaping, staging, store), platform::FileError);
  EXPECT_TRUE(fs::exists(staging));
  // The file outside the store stays where it was.
  EXPECT_TRUE(fs::exists(store.root / "outside.bin"));
}

}  // namespace
}  // namespace dorvik
