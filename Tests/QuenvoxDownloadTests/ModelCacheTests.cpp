#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "Platform/Core/DomainError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedPermissionChecks.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

void makeBundle(const fs::path& bundle) { writeFile(bundle / "coremldata.bin", "data"); }

class ModelCacheTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory temp;
  fs::path folder = temp.path() / "repo";
  testsupport::ScopedLogCapture log;
};

TEST_F(ModelCacheTest, ReadinessOfBundlesAndFiles) {
  makeBundle(folder / "Ready.mlmodelc");
  writeFile(folder / "Partial.mlmodelc/coremldata.bin", "x");
  writeFile(folder / "Partial.mlmodelc/weights/weight.bin.partial", "x");
  writeFile(folder / "Empty.mlmodelc/model.mil", "x");
  writeFile(folder / "File.mlmodelc", "not a folder");
  writeFile(folder / "b.json", "{}");
  writeFile(folder / "vocab.json.partial", "{");
  const std::set<std::string> names{"Ready.mlmodelc", "Partial.mlmodelc", "Empty.mlmodelc", "File.mlmodelc",
                                    "b.json",         "vocab.json",       "A.mlmodelc"};
  EXPECT_EQ(ModelCache::incompleteFiles(folder, names),
            (std::vector<std::string>{"A.mlmodelc", "Empty.mlmodelc", "File.mlmodelc", "Partial.mlmodelc",
                                      "vocab.json"}));
  EXPECT_EQ(ModelCache::missingModels(folder, names), (std::vector<std::string>{"A.mlmodelc", "vocab.json"}));
  EXPECT_TRUE(ModelCache::incompleteFiles(folder, {}).empty());
  // Only the folder without coremldata.bin logs, once.
  int lines = 0;
  for (const auto& entry : log->systemLog()) lines += entry.message == "Missing coremldata.bin in Empty.mlmodelc";
  EXPECT_EQ(lines, 1);
  fs::remove(folder / "Partial.mlmodelc/weights/weight.bin.partial");
  EXPECT_TRUE(ModelCache::incompleteFiles(folder, {"Partial.mlmodelc"}).empty());
  // A download broken off keeps its partial file in the staging folder.
  const fs::path staged = ModelCache::partialFile(folder, folder / "Partial.mlmodelc/weights/weight.bin");
  EXPECT_EQ(staged, folder / ".quenvox-staging/Partial.mlmodelc.d/weights.d/weight.bin.partial");
  writeFile(staged, "x");
  EXPECT_EQ(ModelCache::incompleteFiles(folder, {"Partial.mlmodelc"}), std::vector<std::string>{"Partial.mlmodelc"});
  EXPECT_THROW(ModelCache::partialFile(folder, temp.path() / "other/weight.bin"), std::invalid_argument);
}

TEST_F(ModelCacheTest, LayoutErrorsCarryTheirCodes) {
  const auto codeOf = [&](const fs::path& bundle) {
    return testsupport::caughtError<platform::DomainError>(
               [&] { ModelCache::validateCompiledModelLayout(bundle, bundle.filename().string()); },
               &platform::DomainError::code)
        .value_or(0L);
  };
  writeFile(folder / "File.mlmodelc", "x");
  fs::create_directories(folder / "Bare.mlmodelc");
  makeBundle(folder / "Good.mlmodelc");
  EXPECT_EQ(codeOf(folder / "None.mlmodelc"), platform::FileSystemErrorCode::noSuchFile);
  EXPECT_EQ(codeOf(folder / "File.mlmodelc"), platform::FileSystemErrorCode::corruptFile);
  EXPECT_EQ(codeOf(folder / "Bare.mlmodelc"), platform::FileSystemErrorCode::corruptFile);
  EXPECT_EQ(codeOf(folder / "Good.mlmodelc"), 0L);
}

TEST_F(ModelCacheTest, RevisionMarkerKeepsOrWipes) {
  const fs::path marker = folder / ".quenvox-revision";
  // No marker and "main": kept, no marker written.
  writeFile(folder / "a.bin", "a");
  ModelCache::prepareForDownload(folder, "main");
  EXPECT_TRUE(fs::exists(folder / "a.bin"));
  EXPECT_FALSE(fs::exists(marker));
  // No marker and a pinned revision: wiped, marker written.
  ModelCache::prepareForDownload(folder, "abc");
  EXPECT_FALSE(fs::exists(folder / "a.bin"));
  EXPECT_EQ(readFile(marker), "abc\n");
  // The same revision, surrounded by blanks and a carriage return: kept.
  writeFile(folder / "b.bin", "b");
  writeFile(marker, "  abc \r\n");
  ModelCache::prepareForDownload(folder, "abc");
  EXPECT_TRUE(fs::exists(folder / "b.bin"));
  // Another revision, "main" wanted: emptied, no marker; the next "main" keeps it.
  ModelCache::prepareForDownload(folder, "main");
  EXPECT_FALSE(fs::exists(folder / "b.bin"));
  EXPECT_FALSE(fs::exists(marker));
  // A marker that is not UTF-8: wiped.
  writeFile(folder / "c.bin", "c");
  writeFile(marker, "abc\xff\n");
  ModelCache::prepareForDownload(folder, "abc");
  EXPECT_FALSE(fs::exists(folder / "c.bin"));
  // A marker that cannot be read (a folder in its place): kept for "main", wiped for a pinned
  // revision.
  fs::remove(marker);
  fs::create_directories(marker / "inside");
  writeFile(folder / "d.bin", "d");
  ModelCache::prepareForDownload(folder, "main");
  EXPECT_TRUE(fs::exists(folder / "d.bin"));
  ModelCache::prepareForDownload(folder, "abc");
  EXPECT_FALSE(fs::exists(folder / "d.bin"));
  EXPECT_EQ(readFile(marker), "abc\n");
  // A marker longer than any revision is none, refused unread, also one of terabytes of holes.
  writeFile(marker, std::string(4096, 'f'));
  EXPECT_EQ(ModelCache::readRevisionMarker(folder), std::optional(std::optional(std::string(4096, 'f'))));
  writeFile(marker, std::string(4097, 'f'));
  EXPECT_EQ(ModelCache::readRevisionMarker(folder), std::nullopt);
  fs::resize_file(marker, std::uintmax_t{15} << 40);
  EXPECT_EQ(ModelCache::readRevisionMarker(folder), std::nullopt);
}

// A marker that cannot be read for now (no permission; also out of descriptors or an I/O
// error) says nothing about the folder: it is kept whole, and where a pinned revision would
// have it wiped the failure is the caller's.
TEST_F(ModelCacheTest, AMarkerThatCannotBeReadForNowKeepsTheFolder) {
  const fs::path marker = folder / ".quenvox-revision";
  writeFile(folder / "model.bin", "weights");
  writeFile(marker, "abc\n");
  fs::permissions(marker, fs::perms::none);
  {
    testsupport::ScopedPermissionChecks permissionChecks;
    EXPECT_EQ(testsupport::expectError<platform::FileError>([&] { ModelCache::prepareForDownload(folder, "abc"); },
                                                             &platform::FileError::code),
              std::errc::permission_denied);
    // "main" keeps a folder without a readable marker anyway.
    EXPECT_NO_THROW(ModelCache::prepareForDownload(folder, "main"));
  }
  EXPECT_EQ(readFile(folder / "model.bin"), "weights");
  // A file where the folder belongs holds no marker: the folder is made in its place.
  writeFile(temp.path() / "blocked", "a file");
  ModelCache::prepareForDownload(temp.path() / "blocked", "abc");
  EXPECT_EQ(readFile(temp.path() / "blocked" / ".quenvox-revision"), "abc\n");
}

TEST_F(ModelCacheTest, BlockingFilesAreRemovedOnTheWay) {
  writeFile(folder, "a file where the repository folder belongs");
  ModelCache::createDirectoryRobustly(folder / "sub");
  EXPECT_TRUE(fs::is_directory(folder / "sub"));
  EXPECT_TRUE(log->logged("Removing file blocking directory creation: " + folder.string()));
}

TEST_F(ModelCacheTest, PurgeAndSizeDiagnosis) {
  ModelCache::purgeCorruptedCache(folder);
  EXPECT_TRUE(log->systemLog().empty());
  writeFile(folder / "model.bin", std::string(40, 'x'));
  const std::vector<RemoteFile> listed{{"sub/model.bin", 100}, {"sub/missing.bin", 7}, {"zero.bin", 0},
                                       {"other/x.bin", 5}};
  EXPECT_EQ(ModelCache::undersizedFiles(listed, folder, "sub"),
            (std::vector<std::string>{"missing.bin (0/7 bytes)", "model.bin (40/100 bytes)", "other/x.bin (0/5 bytes)"}));
  ModelCache::purgeCorruptedCache(folder);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(log->logged("Successfully deleted corrupted cache at " + folder.string()));
}

TEST_F(ModelCacheTest, CacheFoldersAndClearing) {
  const testsupport::ScopedEnvironment data("XDG_DATA_HOME", (temp.path() / "data").string());
  const testsupport::ScopedEnvironment home("HOME", (temp.path() / "home").string());
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), temp.path() / "data/Quenvox/Models");
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::lseendAmi),
            temp.path() / "data/Quenvox/Models/ls-eend/ami");
  EXPECT_EQ(MLModelConfigurationUtils::defaultConfiguration(platform::MLComputeUnits::cpuOnly),
            (platform::MLModelConfiguration{platform::MLComputeUnits::cpuOnly, true}));

  ModelHub::clearCache(Repo::vad, temp.path() / "nothing-here");
  ModelHub::clearAllCaches();
  EXPECT_TRUE(log->logged("All model caches cleared"));
  writeFile(temp.path() / "data/Quenvox/Models/silero-vad/x.bin", "x");
  writeFile(temp.path() / "data/Quenvox/keep.txt", "keep");
  writeFile(temp.path() / "home/.cache/quenvox/tts/y.bin", "y");
  ModelHub::clearCache(Repo::vad, temp.path() / "data/Quenvox/Models");
  EXPECT_FALSE(fs::exists(temp.path() / "data/Quenvox/Models/silero-vad"));
  ModelHub::clearAllCaches();
  EXPECT_FALSE(fs::exists(temp.path() / "data/Quenvox/Models"));
  EXPECT_FALSE(fs::exists(temp.path() / "home/.cache/quenvox"));
  EXPECT_TRUE(fs::exists(temp.path() / "data/Quenvox/keep.txt"));
}

}  // namespace
}  // namespace quenvox
