/*
 * Checks FileHasher::sha256 against digests worked out apart from it, over sizes that end before,
 * at and past its chunk boundary, and checks that a missing file, a symbolic link and a folder
 * each make it throw platform::FileError.
 */
#include <gtest/gtest.h>

#include "DorvikModels/FileHasher.hpp"
#include "DorvikModelsTests/ModelFixtures.hpp"
#include "Platform/Files/FileError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace dorvik {
namespace {

namespace fs = std::filesystem;

TEST(FileHasher, GivesTheStandardDigestAcrossChunkBoundaries) {
  testsupport::TemporaryDirectory temporary;
  struct Case {
    std::string contents;
    std::string digest;
  };
  // Two whole chunks and three bytes more, so the data ends three bytes into a third chunk.
  const std::string large = testing::filler(2 * FileHasher::chunkBytes + 3, 7);
  // The two short cases use literal digests; the chunk-sized ones are computed by sha256Hex, which
  // does not use FileHasher.
  const std::vector<Case> cases{
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(FileHasher::chunkBytes, 'a'), testing::sha256Hex(std::string(FileHasher::chunkBytes, 'a'))},
      {large, testing::sha256Hex(large)},
  };
  for (const auto& [contents, digest] : cases) {
    const auto file = temporary.write("file.bin", contents);
    EXPECT_EQ(FileHasher::sha256(file), digest) << contents.size() << " bytes";
  }
}

TEST(FileHasher, FailsOnAMissingFileOrALink) {
  testsupport::TemporaryDirectory temporary;
  EXPECT_THROW(FileHasher::sha256(temporary.path() / "absent.bin"), platform::FileError);
  const auto target = temporary.write("target.bin", "abc");
  // The link points at a readable file, so the failure can only come from the link itself.
  fs::create_symlink(target, temporary.path() / "link.bin");
  EXPECT_THROW(FileHasher::sha256(temporary.path() / "link.bin"), platform::FileError);
  EXPECT_THROW(FileHasher::sha256(temporary.path()), platform::FileError) << "a folder cannot be read";
}

}  // namespace
}  // namespace dorvik
