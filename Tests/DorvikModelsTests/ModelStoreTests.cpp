/*
 * Checks ModelStore, which gives each catalogue model its own folder under a root, keeps staging
 * folders under .incoming, and decides from the disk alone whether an entry is installed. Each
 * test gets a fresh temporary directory with the store at Models inside it, plus a two-file entry
 * whose folder is model-a. The tests write the files themselves with writeFiles, so an entry only
 * counts as installed once its bytes are on disk. They pin down that sizes must match the
 * catalogue exactly, that links and catalogue paths leading out of the folder never count, and
 * that removal stays inside the store. The last test fixes the wording and equality of the
 * download and verification errors.
 */
#include <gtest/gtest.h>

#include "DorvikModels/ModelDownloadError.hpp"
#include "DorvikModels/ModelStore.hpp"
#include "DorvikModels/ModelVerificationError.hpp"
#include "DorvikModelsTests/ModelFixtures.hpp"
#include "Platform/Files/FileError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace dorvik {
namespace {

namespace fs = std::filesystem;
using testing::FixtureFile;

class ModelStoreTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory temporary;
  ModelStore store{temporary.path() / "Models"};
  // The entry records sizes of 300 and 20 bytes, so writing exactly these files makes it
  // installed. The first path puts a file two folders down, so sub-folders have to be created and
  // walked.
  std::vector<FixtureFile> files{{"Encoder.mlmodelc/weights/weight.bin", testing::filler(300, 1)},
                                 {"vocab.json", testing::filler(20, 2)}};
  // The layout test below shows that the folder entryOf gives this entry is model-a, which every
  // store path here is built from.
  CatalogModel entry = testing::entryOf("model-a", "https://hub.example/a/", files);
};

TEST_F(ModelStoreTest, LaysOutModelsAndStagingBelowTheApplicationFolder) {
  // The paths are only compared with expected values; nothing under /data/Dorvik is created or
  // read in this test.
  const auto standard = ModelStore::standard("/data/Dorvik");
  EXPECT_EQ(standard.root, fs::path("/data/Dorvik/Models"));
  EXPECT_EQ(standard.folder(entry), fs::path("/data/Dorvik/Models/model-a"));
  EXPECT_EQ(standard.incomingFolder(entry), fs::path("/data/Dorvik/Models/.incoming/model-a"));
}

TEST_F(ModelStoreTest, AnEntryIsInstalledOnlyWhenEveryFileHasItsCatalogueSize) {
  EXPECT_FALSE(store.isInstalled(entry));
  testing::writeFiles(store.folder(entry), files);
  EXPECT_TRUE(store.isInstalled(entry));

  // One byte short of the 20 recorded is enough to fail the entry, with no checksum needed to
  // notice.
  fs::resize_file(store.folder(entry) / "vocab.json", 19);
  EXPECT_FALSE(store.isInstalled(entry));
  fs::remove(store.folder(entry) / "vocab.json");
  EXPECT_FALSE(store.isInstalled(entry));

  CatalogModel empty = entry;
  empty.files.clear();
  // With no files there is nothing that can be wrong, so the entry counts as installed.
  EXPECT_TRUE(store.isInstalled(empty));
}

// Each case puts the right bytes where isInstalled looks, so the link alone is what has to make it
// fail.
TEST_F(ModelStoreTest, LinksInTheStoreAreNotFollowed) {
  // Right sizes everywhere, but reached through links that lead out of the store.
  const auto outside = temporary.path() / "outside";
  testing::writeFiles(outside, files);
  const auto folder = store.folder(entry);

  fs::create_directories(store.root);
  // First case: the whole model folder is a link to a complete copy outside the store.
  fs::create_directory_symlink(outside, folder);
  EXPECT_FALSE(store.isInstalled(entry)) << "linked model folder";

  fs::remove(folder);
  fs::create_directories(folder);
  // Second case: the folder is real but the sub-folder holding the weights is a link.
  fs::create_directory_symlink(outside / "Encoder.mlmodelc", folder / "Encoder.mlmodelc");
  fs::copy_file(outside / "vocab.json", folder / "vocab.json");
  EXPECT_FALSE(store.isInstalled(entry)) << "linked sub-folder";

  fs::remove(folder / "Encoder.mlmodelc");
  testing::writeFiles(folder, {files[0]});
  fs::remove(folder / "vocab.json");
  // Third case: every folder is real, and only vocab.json is a link to a file of the right size.
  fs::create_symlink(outside / "vocab.json", folder / "vocab.json");
  EXPECT_FALSE(store.isInstalled(entry)) << "linked file";
}

TEST_F(ModelStoreTest, CataloguePathsThatLeaveTheFolderAreNeverInstalled) {
  // escape.bin holds five bytes whose size and digest match the hostile entry below. From
  // Models/model-a, the path ../../escape.bin reaches it in the temporary folder, so only refusing
  // the path itself keeps the entry from counting.
  testing::writeFiles(temporary.path(), {{"escape.bin", "12345"}});
  // Besides parent steps and an absolute path, an empty component, a dot component and the empty
  // path are refused, even where a file of the right size could be found.
  for (const std::string path : {"../../escape.bin", "/escape.bin", "a//b", "./vocab.json", ""}) {
    CatalogModel hostile = entry;
    hostile.files = {{path, 5, testing::sha256Hex("12345")}};
    EXPECT_FALSE(store.isInstalled(hostile)) << path;
  }
}

TEST_F(ModelStoreTest, InstalledKeepsTheOrderItIsGiven) {
  const auto other = testing::entryOf("model-b", "https://hub.example/b/", {{"b.bin", "bb"}});
  const auto absent = testing::entryOf("model-c", "https://hub.example/c/", {{"c.bin", "cc"}});
  testing::writeFiles(store.folder(entry), files);
  testing::writeFiles(store.folder(other), {{"b.bin", "bb"}});

  const std::vector<CatalogModel> entries{other, absent, entry};
  // model-c has nothing on disk and is dropped; the others come back in the order given (b before
  // a), not sorted.
  EXPECT_EQ(store.installed(entries), (std::vector<CatalogModel>{other, entry}));
}

TEST_F(ModelStoreTest, RemoveDeletesTheFolderAndToleratesAnAbsentOne) {
  // An absent folder is not an error, so remove can be called whether or not the model was ever
  // installed.
  EXPECT_NO_THROW(store.remove(entry));
  testing::writeFiles(store.folder(entry), files);
  store.remove(entry);
  EXPECT_FALSE(fs::exists(store.folder(entry)));
  // Only the model's folder goes; the store root it sits in stays.
  EXPECT_TRUE(fs::exists(store.root));
}

TEST_F(ModelStoreTest, RemoveDeletesALinkedFolderButNotWhatItPointsTo) {
  const auto outside = temporary.path() / "outside";
  testing::writeFiles(outside, files);
  fs::create_directories(store.root);
  fs::create_directory_symlink(outside, store.folder(entry));

  store.remove(entry);
  // symlink_status looks at the link itself, so this proves the link is gone rather than just
  // broken, while the target's files survive.
  EXPECT_FALSE(fs::exists(fs::symlink_status(store.folder(entry))));
  EXPECT_TRUE(fs::exists(outside / "vocab.json"));
}

TEST_F(ModelStoreTest, RemoveRefusesFolderNamesThatLeaveTheModelFolder) {
  testing::writeFiles(store.incomingRoot() / "x", {{"keep.bin", "k"}});
  // Each name would aim removal at the store root, its parent, the staging root or a nested path.
  // remove throws FileError for every one, and the surviving staging file shows nothing was
  // deleted first.
  for (const std::string folder : {"..", ".", "", ".incoming", "a/b", "/"}) {
    CatalogModel hostile = entry;
    hostile.folder = folder;
    EXPECT_THROW(store.remove(hostile), platform::FileError) << folder;
  }
  EXPECT_TRUE(fs::exists(store.incomingRoot() / "x" / "keep.bin"));
}

TEST_F(ModelStoreTest, RemoveIncomingFoldersClearsAllStaging) {
  // Calling it with no staging root must not throw.
  store.removeIncomingFolders();  // absent: nothing to do, no failure
  testing::writeFiles(store.incomingFolder(entry), files);
  testing::writeFiles(store.folder(entry), files);
  store.removeIncomingFolders();
  // The whole .incoming root goes, not just the folder of this entry.
  EXPECT_FALSE(fs::exists(store.incomingRoot()));
  // The installed copy with the same files is untouched by clearing staging.
  EXPECT_TRUE(store.isInstalled(entry));
}

TEST(ModelStoreErrors, MessagesNameTheFileAndWhatToDo) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {ModelDownloadError::insecureURL("http://hub.example/x").message(),
       "The download address is not secure; nothing was downloaded."},
      {ModelDownloadError::httpStatus(404, "ggml-small.bin").message(), "The server answered 404 for ggml-small.bin."},
      {ModelDownloadError::sizeMismatch("a/b.bin").message(),
       "a/b.bin has the wrong size; the download was discarded."},
      {ModelDownloadError::checksumMismatch("a/b.bin").message(),
       "a/b.bin failed its checksum; the download was discarded."},
      {ModelDownloadError::transport("Timeout was reached").message(), "Download failed: Timeout was reached"},
      {ModelVerificationError::missing("vocab.json").message(),
       "vocab.json is missing. Remove the model in Settings and download it again."},
      {ModelVerificationError::changed("vocab.json").message(),
       "vocab.json no longer matches its checksum. Remove the model in Settings and download it again."},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(message, expected);
  // Errors compare by their details as well as their kind: two status codes differ, and so do two
  // kinds for the same file.
  EXPECT_NE(ModelDownloadError::httpStatus(404, "a"), ModelDownloadError::httpStatus(403, "a"));
  EXPECT_NE(ModelDownloadError::sizeMismatch("a"), ModelDownloadError::checksumMismatch("a"));
}

}  // namespace
}  // namespace dorvik
