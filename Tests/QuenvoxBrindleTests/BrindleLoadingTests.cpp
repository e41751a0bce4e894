/*
 * Tests how the option scorer is loaded, either from a local bundle or package path or from a fake
 * hub into a cache. The local cases check which locations are refused and that a package without
 * links compiles where it lies. They also check that inner links are resolved in a temporary copy
 * that is removed afterwards, and that cycles or links leading out are refused. The hub cases
 * check the default cache under XDG_DATA_HOME, an offline failure that keeps cached files, and a
 * corrupt cached bundle being deleted and fetched again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BrindleModelDouble.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Quenvox/Decision/Brindle/BrindleError.hpp"
#include "Quenvox/Decision/Brindle/BrindleManager.hpp"
#include "Quenvox/Decision/Brindle/BrindlePackage.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using quenvox::BrindleError;
using quenvox::BrindleManager;
using testsupport::expectError;

// Every load here runs on the CPU only.
const auto cpu = platform::MLComputeUnits::cpuOnly;

// sources holds the packages, and temporary is handed to the loader; its emptiness after each test
// shows that no copy was left behind.
class BrindleLocalLoadTest : public ::testing::Test {
 protected:
  // A package double holding a weights folder, as the runtime's compile step expects it.
  fs::path writePackage() {
    const auto package = brindletest::writeDouble(sources.path(), "brindle.mlpackage", brindletest::scorerInterface(),
                                                  std::make_shared<brindletest::Script>());
    // The weights folder and file give the links made by later tests a target inside the package.
    fs::create_directories(package / "weights");
    std::ofstream(package / "weights" / "weight.bin") << "weights";
    return package;
  }
  bool temporaryEmpty() const { return fs::is_empty(temporary.path()); }

  testsupport::TemporaryDirectory sources;
  testsupport::TemporaryDirectory temporary;
};

// Web URLs are refused before their extension is looked at. The extension match is case sensitive,
// so .MLPACKAGE fails just as .mlmodel does.
TEST_F(BrindleLocalLoadTest, RefusesLocationsThatAreNoLocalBundle) {
  const auto bundle = brindletest::writeDouble(sources.path(), "brindle.mlmodelc", brindletest::scorerInterface(),
                                               std::make_shared<brindletest::Script>());
  struct Case {
    std::string location;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"https://example.com/brindle.mlmodelc", "A local file URL is required"},
      {"https://example.com/brindle.txt", "A local file URL is required"},
      {(sources.path() / "brindle.MLPACKAGE").string(), "Expected a .mlpackage or .mlmodelc URL"},
      {(sources.path() / "brindle.mlmodel").string(), "Expected a .mlpackage or .mlmodelc URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expectError<BrindleError>([&] { BrindleManager::loadFrom(c.location, cpu); }), BrindleError::invalidModel(c.reason))
        << c.location;
  }
  EXPECT_NO_THROW(BrindleManager::loadFrom(bundle.string(), cpu));
  // An absent path with an accepted extension passes these checks and fails in the runtime
  // instead, with MLModelError.
  EXPECT_THROW(BrindleManager::loadFrom((sources.path() / "absent.mlpackage").string(), cpu, temporary.path()),
               platform::MLModelError);
  EXPECT_THROW(BrindleManager::loadFrom((sources.path() / "absent.mlmodelc").string(), cpu), platform::MLModelError);
  EXPECT_NO_THROW(BrindleManager::loadFrom("file://" + bundle.string(), cpu));
}

TEST_F(BrindleLocalLoadTest, CompilesAPackageWithoutLinksInPlace) {
  const auto package = writePackage();
  // Without links, prepare returns the canonical package path itself and no temporary folder to
  // clean up.
  const auto prepared = quenvox::BrindlePackage::prepare(package, temporary.path());
  EXPECT_EQ(prepared.url, fs::canonical(package));
  EXPECT_FALSE(prepared.temporaryDirectory);
  auto manager = BrindleManager::loadFrom(package.string(), cpu, temporary.path());
  // The double favours the option with more bytes, so "bbb" at index 1 wins.
  EXPECT_EQ(manager->score("c", {"a", "bbb"}).selectedIndex, 1);
  EXPECT_TRUE(temporaryEmpty());
}

TEST_F(BrindleLocalLoadTest, CompilesACopyWithInnerLinksResolvedAndRemovesIt) {
  const auto package = writePackage();
  // One file link and one folder link, both relative and both inside the package.
  fs::create_symlink("weight.bin", package / "weights" / "alias.bin");
  fs::create_directory_symlink("weights", package / "same-weights");
  const auto prepared = quenvox::BrindlePackage::prepare(package, temporary.path());
  // The links force a copy into a temporary folder.
  ASSERT_TRUE(prepared.temporaryDirectory);
  EXPECT_FALSE(fs::is_symlink(prepared.url / "weights" / "alias.bin"));
  // Reading through both the copied folder link and the copied file link gives the original
  // contents, so both links were followed while copying.
  std::ifstream alias(prepared.url / "same-weights" / "alias.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(alias), {}), "weights");
  // The caller of prepare removes the copy itself; loadFrom below does the same, leaving temporary
  // empty.
  fs::remove_all(*prepared.temporaryDirectory);

  auto manager = BrindleManager::loadFrom(package.string(), cpu, temporary.path());
  EXPECT_EQ(manager->score("c", {"aa", "b"}).selectedIndex, 0);
  EXPECT_TRUE(temporaryEmpty());
}

TEST_F(BrindleLocalLoadTest, RefusesCyclesAndLinksLeadingOutsideLeavingNothingBehind) {
  testsupport::TemporaryDirectory outside;
  std::ofstream(outside.path() / "secret.txt") << "not part of the model";
  struct Case {
    std::function<void(const fs::path&)> link;
    std::string reason;
  };
  const std::vector<Case> cases{
      {[](const fs::path& p) { fs::create_directory_symlink("..", p / "weights" / "loop"); },
       "Package contains a symbolic-link cycle"},
      {[&](const fs::path& p) { fs::create_symlink(outside.path() / "secret.txt", p / "weights" / "secret.txt"); },
       "Package contains a symbolic link leading outside the package"},
      {[](const fs::path& p) { fs::create_directory_symlink("/", p / "root"); },
       "Package contains a symbolic link leading outside the package"},
  };
  for (const auto& c : cases) {
    const auto package = writePackage();
    c.link(package);
    EXPECT_EQ(expectError<BrindleError>([&] { BrindleManager::loadFrom(package.string(), cpu, temporary.path()); }),
              BrindleError::invalidModel(c.reason));
    // A refused package leaves no copy in temporary.
    EXPECT_TRUE(temporaryEmpty());
  }
}

TEST_F(BrindleLocalLoadTest, RemovesTheCopyWhenCompilingFails) {
  const auto package = writePackage();
  // The link forces a copy, and removing manifest.json makes compiling that copy fail.
  fs::create_symlink("weight.bin", package / "weights" / "alias.bin");
  fs::remove(package / "manifest.json");
  EXPECT_THROW(BrindleManager::loadFrom(package.string(), cpu, temporary.path()), platform::MLModelError);
  EXPECT_TRUE(temporaryEmpty());
}

class BrindleHubLoadTest : public ::testing::Test {
 protected:
  BrindleHubLoadTest() {
    // The published folder holds a compiled bundle under the name that load() is later expected to
    // place in the cache.
    brindletest::writeDouble(published.path(), "brindle_fp16_options32.mlmodelc", brindletest::scorerInterface(),
                             std::make_shared<brindletest::Script>());
    hub.addFolder("Quenworks/brindle-coreml", published.path());
  }

  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory published;
  testsupport::TemporaryDirectory cache;
  testsupport::ScopedLogCapture log;
};

TEST_F(BrindleHubLoadTest, NewUserLoadsFromTheHubAndPicksAnOption) {
  // XDG_DATA_HOME is set for this scope only, and the default cache becomes its Quenvox/Models
  // subfolder.
  testsupport::ScopedEnvironment data("XDG_DATA_HOME", cache.path().string());
  EXPECT_EQ(BrindleManager::defaultCacheDirectory(), cache.path() / "Quenvox/Models");
  auto manager = BrindleManager::load();
  // load() with no arguments downloads into the brindle subfolder of that cache.
  EXPECT_TRUE(fs::exists(cache.path() / "Quenvox/Models/brindle/brindle_fp16_options32.mlmodelc"));
  const auto result = manager->score("Which drink?", {"tea", "hot chocolate", "water"});
  // "hot chocolate" has the most bytes, 13, so index 1 wins.
  EXPECT_EQ(result.selectedIndex, 1);
  EXPECT_EQ(result.selectedOption, "hot chocolate");
}

TEST_F(BrindleHubLoadTest, OfflineKeepsTheCacheAndPassesTheHubsError) {
  // A leftover file stands for an earlier partial download.
  const auto marker = cache.path() / "brindle" / "partial.bin";
  fs::create_directories(marker.parent_path());
  std::ofstream(marker) << "x";
  {
    // Offline mode is on only inside this block; ScopedSetting restores the previous value when
    // the block ends.
    testsupport::ScopedSetting offline(quenvox::ModelHub::offlineMode, quenvox::ModelHub::setOfflineMode, true);
    EXPECT_THROW(BrindleManager::load(cache.path(), cpu), quenvox::DownloadError);
  }
  // The failed offline load does not clear the cache.
  EXPECT_TRUE(fs::exists(marker));
  const auto warnings = log->messages("DownloadUtils", quenvox::AppLogger::Level::warning);
  ASSERT_FALSE(warnings.empty());
  // rfind at position 0 checks that the last warning starts with this text.
  EXPECT_EQ(warnings.back().rfind("Offline mode: load failed and re-download blocked. ", 0), 0u) << warnings.back();
}

TEST_F(BrindleHubLoadTest, ACorruptCachedBundleIsPurgedAndDownloadedAgain) {
  const auto bundle = cache.path() / "brindle" / "brindle_fp16_options32.mlmodelc";
  brindletest::writeDouble(cache.path() / "brindle", "brindle_fp16_options32.mlmodelc", brindletest::scorerInterface(),
                           std::make_shared<brindletest::Script>());
  // Overwriting every JSON file in the cached bundle makes it fail to load.
  for (const auto& entry : fs::directory_iterator(bundle)) {
    if (entry.path().extension() == ".json") std::ofstream(entry.path()) << "{ broken";
  }
  auto manager = BrindleManager::load(cache.path(), cpu);
  EXPECT_EQ(manager->score("c", {"a", "bb"}).selectedIndex, 1);
  const auto infos = log->messages("DownloadUtils", quenvox::AppLogger::Level::info);
  // The loader logs this when it purges the cache, and the score above shows that the fresh copy
  // works.
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Deleting cache and re-downloading\u2026"), infos.end());
}

}  // namespace
