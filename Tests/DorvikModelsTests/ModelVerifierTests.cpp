/*
 * Checks ModelVerifier, which confirms that an installed model's files still have their catalogue
 * sizes and checksums. Before each test the fixture writes three files into the store. It builds
 * the verifier with a hashing function that records every path it receives before computing
 * SHA-256, so tests can count how often files were read in full. With the cached flag, files
 * already seen unchanged are not hashed again; without it every file is hashed, and the results
 * still fill the cache. verify() catches a ModelVerificationError into an optional that is empty
 * when the model passes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "DorvikModels/FileHasher.hpp"
#include "DorvikModels/ModelVerificationError.hpp"
#include "DorvikModels/ModelVerifier.hpp"
#include "DorvikModelsTests/ModelFixtures.hpp"
#include "Platform/Files/FileError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace dorvik {
namespace {

namespace fs = std::filesystem;
using testing::FixtureFile;

class ModelVerifierTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory temporary;
  ModelStore store{temporary.path() / "Models"};
  std::vector<FixtureFile> files{{"Encoder.mlmodelc/weights/weight.bin", testing::filler(700, 1)},
                                 {"Encoder.mlmodelc/model.mil", testing::filler(90, 2)},
                                 {"vocab.json", testing::filler(30, 3)}};
  CatalogModel entry = testing::entryOf("model-a", "https://hub.example/a/", files);
  std::vector<fs::path> hashed;  // every file the verifier hashed, in order
  // The verifier works in catalogue order, so the last path recorded is the last file it hashed.
  ModelVerifier verifier{[this](const fs::path& file) {
    hashed.push_back(file);
    return FileHasher::sha256(file);
  }};

  void SetUp() override { testing::writeFiles(store.folder(entry), files); }
  fs::path installed(const std::string& path) const { return store.folder(entry) / path; }

  std::optional<ModelVerificationError> verify(bool cached) {
    return testsupport::caughtError<ModelVerificationError>([&] { verifier.verify(entry, store, cached); });
  }

  // Gives the file a new modification time without changing its contents.
  static void touch(const fs::path& file) {
    // A full second is past any file-time granularity, so the verifier sees a new stamp while the
    // size and bytes stay equal.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
  }
};

TEST_F(ModelVerifierTest, ACachedCheckHashesOnlyFilesNotSeenUnchanged) {
  EXPECT_EQ(verify(true), std::nullopt);
  // One hash per file on the first cached check: three files, three hashes.
  EXPECT_EQ(hashed.size(), 3u);
  EXPECT_EQ(verify(true), std::nullopt);
  EXPECT_EQ(hashed.size(), 3u) << "second cached check: stamps only";

  touch(installed("vocab.json"));
  EXPECT_EQ(verify(true), std::nullopt);
  // Only the touched file is hashed again, which makes 3 + 1 = 4.
  ASSERT_EQ(hashed.size(), 4u);
  EXPECT_EQ(hashed.back(), installed("vocab.json"));

  // An equal copy in place of the file: same size and contents, new inode.
  fs::copy_file(installed("vocab.json"), temporary.path() / "copy.json");
  fs::rename(temporary.path() / "copy.json", installed("vocab.json"));
  EXPECT_EQ(verify(true), std::nullopt);
  // A file put in place by rename is hashed again although its bytes are equal, which makes 4 + 1
  // = 5.
  ASSERT_EQ(hashed.size(), 5u);
  EXPECT_EQ(hashed.back(), installed("vocab.json"));
}

TEST_F(ModelVerifierTest, AnUncachedCheckAlwaysHashesAndPrimesTheCache) {
  EXPECT_EQ(verify(false), std::nullopt);
  EXPECT_EQ(verify(false), std::nullopt);
  // Each of two uncached runs hashes all three files (2 × 3 = 6). The cached run after them adds
  // nothing, so uncached results are remembered.
  EXPECT_EQ(hashed.size(), 6u);
  EXPECT_EQ(verify(true), std::nullopt);
  EXPECT_EQ(hashed.size(), 6u);
}

TEST_F(ModelVerifierTest, ARewrittenFileOfTheSameSizeIsCaught) {
  EXPECT_EQ(verify(true), std::nullopt);
  // The size stays 90 bytes and only the contents differ, so the hash is the only way to notice.
  testing::writeFiles(store.folder(entry), {{"Encoder.mlmodelc/model.mil", testing::filler(90, 9)}});
  // The stamp changed, so the cached run hashes the file again and finds the wrong digest.
  EXPECT_EQ(verify(true), ModelVerificationError::changed("Encoder.mlmodelc/model.mil"));
  // Failure is not remembered: the file is checked again next time.
  EXPECT_EQ(verify(true), ModelVerificationError::changed("Encoder.mlmodelc/model.mil"));
}

TEST_F(ModelVerifierTest, ATruncatedFileFailsOnItsSizeWithoutHashing) {
  // 699 of the recorded 700 bytes: the size check fails first, which is why nothing reaches the
  // hasher.
  fs::resize_file(installed("Encoder.mlmodelc/weights/weight.bin"), 699);
  EXPECT_EQ(verify(false), ModelVerificationError::changed("Encoder.mlmodelc/weights/weight.bin"));
  EXPECT_TRUE(hashed.empty());
}

TEST_F(ModelVerifierTest, StopsAtTheFirstFailingFileInCatalogueOrder) {
  fs::remove(installed("Encoder.mlmodelc/weights/weight.bin"));
  fs::resize_file(installed("vocab.json"), 3);
  // Both files are bad, but the missing weight file comes first in the catalogue. It is reported
  // and checking ends there, before anything is hashed.
  EXPECT_EQ(verify(false), ModelVerificationError::missing("Encoder.mlmodelc/weights/weight.bin"));
  EXPECT_TRUE(hashed.empty());
}

TEST_F(ModelVerifierTest, AFileThatCannotBeHashedCountsAsChanged) {
  // A hashing error such as this FileError is turned into changed for the first file; it does not
  // escape as FileError.
  ModelVerifier failing([](const fs::path& file) -> std::string {
    throw platform::FileError("read", file, std::make_error_code(std::errc::io_error));
  });
  EXPECT_EQ(testsupport::caughtError<ModelVerificationError>([&] { failing.verify(entry, store, true); }),
            ModelVerificationError::changed("Encoder.mlmodelc/weights/weight.bin"));
}

TEST_F(ModelVerifierTest, AFileChangedWhileHashedIsNotTakenAsVerified) {
  // The hash sees the right contents, but the file is modified before the hash returns.
  ModelVerifier racing([](const fs::path& file) {
    const auto digest = FileHasher::sha256(file);
    // The delay lets the file time move past the stamp taken before hashing, so the write below
    // shows up as a change.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's granularity
    // One zero byte over the first byte, in place, after the digest was already taken from the
    // good contents.
    std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out).put('\0');
    return digest;
  });
  // A correct digest is not enough: the file changed while it was hashed, so the verifier reports
  // it as changed.
  EXPECT_EQ(testsupport::caughtError<ModelVerificationError>([&] { racing.verify(entry, store, true); }),
            ModelVerificationError::changed("Encoder.mlmodelc/weights/weight.bin"));
}

TEST_F(ModelVerifierTest, LinksInTheStoreCountAsMissing) {
  const auto outside = temporary.path() / "outside";
  testing::writeFiles(outside, files);
  fs::remove(installed("vocab.json"));
  // vocab.json keeps its right size and contents, but the link makes it count as missing.
  fs::create_symlink(outside / "vocab.json", installed("vocab.json"));
  EXPECT_EQ(verify(false), ModelVerificationError::missing("vocab.json"));

  fs::remove_all(store.folder(entry));
  fs::create_directory_symlink(outside, store.folder(entry));
  // Through a linked folder even the first file counts as missing, and it is not hashed.
  EXPECT_EQ(verify(false), ModelVerificationError::missing("Encoder.mlmodelc/weights/weight.bin"));
  // Only the first, uncached run hashed anything: weight.bin and model.mil before it reached the
  // linked vocab.json.
  EXPECT_EQ(hashed.size(), 2u) << "only the two real files before the link";
}

TEST_F(ModelVerifierTest, AnEntryWithoutFilesPasses) {
  CatalogModel empty = entry;
  empty.files.clear();
  // The folder nowhere does not exist, which does not matter: with no files there is nothing to
  // look for.
  empty.folder = "nowhere";
  EXPECT_NO_THROW(verifier.verify(empty, store, false));
}

}  // namespace
}  // namespace dorvik
