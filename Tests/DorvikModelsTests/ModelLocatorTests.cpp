/*
 * Tests ModelLocator's lookups of Whisper files, Parakeet folders and rewriting models in a
 * ModelStore, and of bundled Whisper files in a Bundle's models folder. An entry counts as
 * installed by each file's presence and size, so the fixture fakes installs with sparse files of
 * the catalogue's sizes, while bundled files need only exist by name. Results follow catalogue
 * order, and an installed copy is preferred to a bundled one.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikModels/ModelLocator.hpp"
#include "DorvikModelsTests/ModelFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace dorvik {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class ModelLocatorTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory temporary;
  ModelStore store{temporary.path() / "Models"};
  // The bundle's resources; their models folder holds the bundled files.
  fs::path resources = temporary.path() / "share" / "dorvik";
  platform::Bundle bundle{resources};

  // Installs the entry as far as the store can tell: every file with its catalogue size
  // (sparse, so gigabyte models cost nothing).
  void install(const CatalogModel& entry) {
    for (const auto& file : entry.files) {
      const auto location = store.folder(entry) / file.path;
      fs::create_directories(location.parent_path());
      // Creating an empty file and then only resizing it writes no bytes.
      std::ofstream(location).close();
      fs::resize_file(location, static_cast<std::uintmax_t>(file.bytes));
    }
  }
  void bundleFile(const std::string& name) {
    fs::create_directories(resources / "models");
    // The contents are arbitrary; only the name and presence matter.
    std::ofstream(resources / "models" / name) << "bundled";
  }
};

TEST_F(ModelLocatorTest, OffersBundledWhisperFilesInCatalogueOrderOnly) {
  bundleFile("ggml-tiny.en.bin");
  bundleFile("ggml-base.en.bin");
  bundleFile("ggml-medium.bin");  // not in the catalogue
  // Base comes before tiny as in the catalogue, though tiny was bundled first; medium, not in the
  // catalogue, is ignored.
  EXPECT_EQ(ModelLocator::availableWhisper(store, bundle), (Names{"ggml-base.en.bin", "ggml-tiny.en.bin"}));
  EXPECT_EQ(ModelLocator::whisperFile("ggml-medium.bin", store, bundle), std::nullopt);
  EXPECT_EQ(ModelLocator::bundleDirectory(bundle), resources / "models");
}

TEST_F(ModelLocatorTest, AnInstalledWhisperModelWinsOverTheBundledOne) {
  bundleFile("ggml-tiny.en.bin");
  install(ModelCatalog::whisperTinyEn());
  EXPECT_EQ(ModelLocator::whisperFile("ggml-tiny.en.bin", store, bundle),
            store.root / "whisper-tiny.en" / "ggml-tiny.en.bin");

  // Of the wrong size it is not installed, and the bundled file stands in.
  fs::resize_file(store.root / "whisper-tiny.en" / "ggml-tiny.en.bin", 10);
  // A 10-byte file fails the size check, so the bundled copy is returned instead.
  EXPECT_EQ(ModelLocator::whisperFile("ggml-tiny.en.bin", store, bundle), resources / "models" / "ggml-tiny.en.bin");
}

TEST_F(ModelLocatorTest, WithoutResourcesOnlyTheStoreCounts) {
  // A default Bundle has no resource folder.
  const platform::Bundle none;
  EXPECT_EQ(ModelLocator::bundleDirectory(none), std::nullopt);
  EXPECT_EQ(ModelLocator::availableWhisper(store, none), Names{});
  install(ModelCatalog::whisperBaseEn());
  EXPECT_EQ(ModelLocator::availableWhisper(store, none), Names{"ggml-base.en.bin"});
}

TEST_F(ModelLocatorTest, FindsParakeetFoldersOnlyForInstalledParakeetEntries) {
  EXPECT_EQ(ModelLocator::installedParakeet(store), Names{});
  install(ModelCatalog::parakeetV3());
  install(ModelCatalog::parakeetV2());
  install(ModelCatalog::whisperTinyEn());
  // v2 before v3 follows the catalogue, not the order of install; the Whisper install is not
  // listed.
  EXPECT_EQ(ModelLocator::installedParakeet(store), (Names{"parakeet-tdt-0.6b-v2", "parakeet-tdt-0.6b-v3"}));
  EXPECT_EQ(ModelLocator::parakeetFolder("parakeet-tdt-0.6b-v2", store), store.root / "parakeet-tdt-0.6b-v2");
  // Ids match exactly and case-sensitively, and a Whisper or rewriting id never names a Parakeet
  // folder.
  for (const char* id : {"whisper-tiny.en", "gemma-4-e2b-it", "parakeet", "Parakeet-TDT-0.6b-v2"}) {
    EXPECT_EQ(ModelLocator::parakeetFolder(id, store), std::nullopt) << id;
  }
  // Removing one listed file means the folder no longer counts as installed.
  fs::remove(store.root / "parakeet-tdt-0.6b-v2" / "parakeet_vocab.json");
  EXPECT_EQ(ModelLocator::parakeetFolder("parakeet-tdt-0.6b-v2", store), std::nullopt);
}

TEST_F(ModelLocatorTest, FindsTheGgufFileOfAnInstalledRewriteModel) {
  EXPECT_EQ(ModelLocator::rewritingFile("gemma-4-e2b-it", store), std::nullopt);
  install(ModelCatalog::gemma4E2B());
  install(ModelCatalog::parakeetV2());
  EXPECT_EQ(ModelLocator::rewritingFile("gemma-4-e2b-it", store),
            store.root / "gemma-4-e2b-it" / "gemma-4-E2B_q4_0-it.gguf");
  // An installed entry of another kind yields no rewriting file.
  EXPECT_EQ(ModelLocator::rewritingFile("parakeet-tdt-0.6b-v2", store), std::nullopt);
  EXPECT_EQ(ModelLocator::installedRewriting(store), Names{"gemma-4-e2b-it"});
}

}  // namespace
}  // namespace dorvik
