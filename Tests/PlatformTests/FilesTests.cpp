/*
 * Tests of the file layer: atomic writes, bounded reading of regular files, FileError reporting,
 * folder creation, removal, moves and copies, canonical locations, executable lookup and XDG
 * standard folders. Each test works inside a TemporaryDirectory. SpecialFiles supplies sparse
 * files of gigabytes or terabytes that take almost no disk, along with entries that are not
 * regular files and the error each must give. Failures are checked as FileError values carrying
 * the operation, the path and a standard error code.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Environment.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Files/RegularFile.hpp"
#include "Platform/Files/StandardFolders.hpp"
#include "Support/ExpectError.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fs = std::filesystem;
namespace StandardFolders = platform::StandardFolders;

namespace {

// Counts the immediate children of a folder; the tests use it to prove that no temporary file is
// left beside a target.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(AtomicFile, WritesNewFilesPrivatelyAndReplacesOldOnesKeepingTheirPermissions) {
  testsupport::TemporaryDirectory folder;
  const auto file = folder.path() / "Dorvik" / "vocabulary.txt";
  // The parent folder does not exist yet, so the write must create it; the new file gets owner
  // read and write only.
  platform::AtomicFile::write(file, "first");
  EXPECT_EQ(testsupport::readFile(file), "first");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Group read is added by hand so the next write can show that replacing keeps the old file's
  // permissions instead of resetting them.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The explicit length 18 keeps the embedded NUL and the text after it, which a plain C string
  // would cut off.
  platform::AtomicFile::write(file, std::string("second\0with a zero", 18));
  EXPECT_EQ(testsupport::readFile(file), std::string("second\0with a zero", 18));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A single entry in the folder means the replacement left no temporary file behind.
  EXPECT_EQ(entries(file.parent_path()), 1u);
}

TEST(AtomicFile, AFailedReplacementLeavesTheTargetAndNoTemporaryFile) {
  testsupport::TemporaryDirectory folder;
  const auto target = folder.path() / "occupied";
  // The target is a non-empty folder, which a file write cannot replace.
  fs::create_directories(target / "inside");
  const auto error =
      testsupport::expectError<platform::FileError>([&] { platform::AtomicFile::write(target, "text"); });
  ASSERT_TRUE(error) << "a folder cannot be replaced by a file";
  EXPECT_EQ(error->path(), target);
  EXPECT_NE(std::string(error->what()).find(target.string()), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // Only the occupied folder remains, so the failed write cleaned up its temporary file.
  EXPECT_EQ(entries(folder.path()), 1u);

  folder.write("file", "x");
  // A parent that is a regular file must also fail with FileError rather than some other
  // exception.
  EXPECT_THROW(platform::AtomicFile::write(folder.path() / "file" / "below", "text"), platform::FileError);
}

TEST(FileContents, ReadsEveryByteOfARegularFileAndNothingElse) {
  testsupport::TemporaryDirectory folder;
  // Six bytes including a NUL, CR LF and 0xff, so any text conversion or early stop would change
  // the result.
  const std::string bytes("a\0b\r\n\xff", 6);
  testsupport::writeFile(folder.path() / "file.bin", bytes);
  fs::create_symlink(folder.path() / "file.bin", folder.path() / "link");
  fs::create_directory(folder.path() / "folder");

  EXPECT_EQ(platform::FileContents::read(folder.path() / "file.bin"), bytes);
  // A symbolic link to a regular file is followed and read like the file itself.
  EXPECT_EQ(platform::FileContents::read(folder.path() / "link"), bytes);
  // read answers nullopt for a folder or a missing path, where readOrThrow below throws with the
  // matching errc.
  EXPECT_EQ(platform::FileContents::read(folder.path() / "folder"), std::nullopt);
  EXPECT_EQ(platform::FileContents::read(folder.path() / "missing"), std::nullopt);

  EXPECT_EQ(platform::FileContents::readOrThrow(folder.path() / "link"), bytes);
  const struct {
    const char* name;
    std::errc reason;
  } failures[] = {{"folder", std::errc::is_a_directory}, {"missing", std::errc::no_such_file_or_directory}};
  for (const auto& failure : failures) {
    const auto error = testsupport::expectError<platform::FileError>(
        [&] { platform::FileContents::readOrThrow(folder.path() / failure.name); });
    ASSERT_TRUE(error) << failure.name << " was read";
    EXPECT_EQ(error->code(), failure.reason) << failure.name;
    EXPECT_EQ(error->operation(), "read");
    EXPECT_EQ(error->path(), folder.path() / failure.name);
  }
}

TEST(FileContents, RefusesAnythingButARegularFileAtOnceAndAFileOverTheLimitBeforeReadingIt) {
  testsupport::TemporaryDirectory folder;
  const testsupport::SpecialFiles special(folder.path());
  // Holes only: reading this would take seconds and gigabytes.
  const auto huge = special.sparse("huge.bin", std::uintmax_t{4} << 30);
  auto rows = special.entries();
  // With a limit of 1024, the sparse file joins the special entries as a row that must fail with
  // file_too_large.
  rows.push_back({"file over the limit", huge, std::make_error_code(std::errc::file_too_large)});
  for (const auto& row : rows) {
    const auto error = testsupport::expectError<platform::FileError>(
        [&] { platform::FileContents::readOrThrow(row.path, 1024); });
    if (!error) {
      ADD_FAILURE() << row.name << " was read";
      continue;
    }
    EXPECT_EQ(error->code(), row.reason) << row.name;
    EXPECT_EQ(error->operation(), "read") << row.name;
    EXPECT_EQ(error->path(), row.path) << row.name;
    // The non-throwing read must refuse every same row by answering nullopt.
    EXPECT_EQ(platform::FileContents::read(row.path, 1024), std::nullopt) << row.name;
  }
  // No refusal may have waited on the FIFO that SpecialFiles tracks, which would have blocked the
  // test.
  EXPECT_FALSE(special.fifoWaitedOn());
  EXPECT_EQ(platform::FileError("read", huge, platform::FileErrorReason::notARegularFile).localizedDescription(),
            "Cannot read " + huge.string() + ": Not a regular file");

  // The limit is inclusive, and without one any size is read.
  const auto file = folder.write("file.bin", "12345");
  // A 5-byte file is read at limit 5 and refused at limit 4, so the limit counts as allowed.
  EXPECT_EQ(platform::FileContents::readOrThrow(file, 5), "12345");
  EXPECT_EQ(platform::FileContents::read(file, 4), std::nullopt);
  // 3 << 20 bytes, 3 MiB, read in full with no limit given.
  EXPECT_EQ(platform::FileContents::readOrThrow(special.sparse("large.bin", 3 << 20)).size(), 3u << 20);
}

// Sizes no process can hold: refused as too large whatever the bound, never by std::bad_alloc
// (which an allocator under overcommit might not even give, reading on until memory runs out).
TEST(FileContents, AFileLargerThanMemoryCanHoldIsTooLargeWhateverTheBound) {
  testsupport::TemporaryDirectory folder;
  const testsupport::SpecialFiles special(folder.path());
  // 16 TiB less one block: the largest file ext4 makes with 4 KiB blocks.
  const std::uintmax_t sixteenTiB = (std::uintmax_t{16} << 40) - 4096;
  const struct {
    const char* name;
    std::uintmax_t size;
    std::optional<std::uintmax_t> bound;
  } rows[] = {
      {"1 TiB, no bound", std::uintmax_t{1} << 40, std::nullopt},
      {"16 TiB, no bound", sixteenTiB, std::nullopt},
      {"16 TiB, a bound it keeps", sixteenTiB, sixteenTiB},
      {"16 TiB, the largest bound", sixteenTiB, UINTMAX_MAX},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path file;
    try {
      file = special.sparse("huge.bin", row.size);
    } catch (const fs::filesystem_error& error) {
      // GTEST_SKIP returns from the whole test, so a file system that cannot make one size skips
      // the remaining rows too.
      GTEST_SKIP() << "the file system makes no file of " << row.size << " bytes: " << error.what();
    }
    const auto error = testsupport::expectError<platform::FileError>(
        [&] { platform::FileContents::readOrThrow(file, row.bound); });
    EXPECT_EQ(error->code(), std::errc::file_too_large);
    EXPECT_EQ(error->path(), file);
    // The non-throwing read must answer nullopt without any exception escaping, including an
    // allocation failure.
    EXPECT_NO_THROW(EXPECT_EQ(platform::FileContents::read(file, row.bound), std::nullopt));
  }
}

TEST(RegularFile, AFileGrowingWhileReadIsReadWithinTheAllowanceAndRefusedBeyondIt) {
  testsupport::TemporaryDirectory folder;
  const auto file = folder.write("growing.log", "start");
  const auto append = [&](std::size_t bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the bytes are on
    // disk before the next line reads.
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(bytes, 'x');
  };

  auto opened = platform::RegularFile::open(file);
  // size reports the 5 bytes present when the file was opened; growth after that is measured
  // against this value.
  EXPECT_EQ(opened.size(), 5u);
  append(platform::RegularFile::growthAllowance);
  // Growth of exactly growthAllowance bytes is still read in full, 5 plus the allowance.
  EXPECT_EQ(opened.readAll().size(), 5 + platform::RegularFile::growthAllowance);

  auto again = platform::RegularFile::open(file);
  // One byte past the allowance makes readAll fail with file_too_large.
  append(platform::RegularFile::growthAllowance + 1);
  const auto error = testsupport::expectError<platform::FileError>([&] { again.readAll(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), std::errc::file_too_large);

  // Growth past the maximum size is refused even within the allowance.
  auto limited = platform::RegularFile::open(file, fs::file_size(file));
  append(1);
  EXPECT_EQ(testsupport::expectError<platform::FileError>([&] { limited.readAll(); }, &platform::FileError::code),
            std::errc::file_too_large);
}

TEST(FileSystem, StepsFailWithTheOneFileErrorNamingThePath) {
  testsupport::TemporaryDirectory folder;
  fs::create_symlink(folder.path() / "nowhere", folder.path() / "dangling");
  // exists is true for a dangling link, so it tests the link itself and does not follow it to a
  // missing target.
  EXPECT_TRUE(platform::FileSystem::exists(folder.path() / "dangling"));
  EXPECT_FALSE(platform::FileSystem::exists(folder.path() / "missing"));

  platform::FileSystem::createDirectories(folder.path() / "a" / "b");
  EXPECT_TRUE(fs::is_directory(folder.path() / "a" / "b"));
  platform::FileSystem::removeAll(folder.path() / "a");
  // Removing a path that is already gone must not throw.
  platform::FileSystem::removeAll(folder.path() / "a");  // nothing there: nothing to do
  EXPECT_FALSE(fs::exists(folder.path() / "a"));

  folder.write("file", "x");
  const auto below = folder.path() / "file" / "below";
  const auto failure =
      testsupport::expectError<platform::FileError>([&] { platform::FileSystem::createDirectories(below); });
  ASSERT_TRUE(failure);
  // The message names the action, the full path and the system's reason text.
  EXPECT_EQ(failure->localizedDescription(), "Cannot create the folder " + below.string() + ": Not a directory");
  // fromErrno reads errno when it is called, so ENOENT is set just before it.
  errno = ENOENT;
  EXPECT_EQ(platform::FileError::fromErrno("open", "/x").code(), std::errc::no_such_file_or_directory);
}

TEST(FileSystem, MovesAFolderAlsoAcrossFileSystems) {
  testsupport::TemporaryDirectory folder;
  folder.write("source/inner/data", "contents");
  // Source and target sit in one folder, so this move stays on one file system.
  platform::FileSystem::moveItem(folder.path() / "source", folder.path() / "target");
  EXPECT_FALSE(fs::exists(folder.path() / "source"));
  EXPECT_EQ(testsupport::readFile(folder.path() / "target" / "inner" / "data"), "contents");

  // Something in the way: the move fails, naming the destination, and the source stays.
  folder.write("other/file", "x");
  // The target already exists and is not empty, so the move fails, names the destination and
  // leaves the source where it was.
  const auto failure = testsupport::expectError<platform::FileError>(
      [&] { platform::FileSystem::moveItem(folder.path() / "other", folder.path() / "target"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->path(), folder.path() / "target");
  EXPECT_TRUE(fs::exists(folder.path() / "other" / "file"));

  // The shared-memory folder is a file system of its own on Linux: the move copies.
  std::error_code error;
  // A failed query or a zero capacity means /dev/shm is not there to use, and the rest of the test
  // is skipped.
  if (fs::space("/dev/shm", error).capacity == 0 || error) GTEST_SKIP() << "no /dev/shm to move from";
  const fs::path elsewhere = fs::path("/dev/shm") / ("move-test-" + folder.path().filename().string());
  testsupport::writeFile(elsewhere / "data", "far");
  // A link moves as the link, not as a copy of what it leads to.
  folder.write("linked/file", "x");
  fs::create_directory_symlink(folder.path() / "linked", elsewhere / "link");
  // Moving from /dev/shm crosses file systems: the tree is copied and the source removed, and the
  // link inside arrives as a link with its absolute target unchanged.
  platform::FileSystem::moveItem(elsewhere, folder.path() / "moved");
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_EQ(testsupport::readFile(folder.path() / "moved" / "data"), "far");
  EXPECT_TRUE(fs::is_symlink(folder.path() / "moved" / "link"));
  EXPECT_EQ(fs::read_symlink(folder.path() / "moved" / "link"), folder.path() / "linked");
  EXPECT_TRUE(fs::exists(folder.path() / "linked" / "file"));
}

TEST(FileSystem, CopiesAFolderWithItsLinksAsLinks) {
  testsupport::TemporaryDirectory folder;
  const fs::path source = folder.path() / "source";
  folder.write("source/inner/data", "contents");
  folder.write("elsewhere/file", "not copied");
  // Followed, the first would copy the folder into its own copy without end, the second the
  // whole file system and the third what lies outside.
  fs::create_directory_symlink("..", source / "up");
  fs::create_directory_symlink("/", source / "root");
  fs::create_directory_symlink(folder.path() / "elsewhere", source / "outside");
  fs::create_symlink("inner/data", source / "alias");
  platform::FileSystem::copyItem(source, folder.path() / "target");
  EXPECT_EQ(testsupport::readFile(folder.path() / "target" / "inner" / "data"), "contents");
  const std::pair<const char*, fs::path> links[] = {
      {"up", ".."}, {"root", "/"}, {"outside", folder.path() / "elsewhere"}, {"alias", "inner/data"}};
  for (const auto& [name, target] : links) {
    EXPECT_TRUE(fs::is_symlink(folder.path() / "target" / name)) << name;
    EXPECT_EQ(fs::read_symlink(folder.path() / "target" / name), target) << name;
  }
  // Five entries: the inner folder and the four links, with nothing followed.
  EXPECT_EQ(entries(folder.path() / "target"), 5u);

  // Something in the way: refused, and what lies there is left as it was.
  folder.write("taken/mine", "kept");
  const auto failure =
      testsupport::expectError<platform::FileError>([&] { platform::FileSystem::copyItem(source, folder.path() / "taken"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->path(), folder.path() / "taken");
  // An existing target is refused as file_exists, and its contents are left with exactly the one
  // file they had.
  EXPECT_TRUE(failure->code() == std::errc::file_exists);
  EXPECT_EQ(testsupport::readFile(folder.path() / "taken" / "mine"), "kept");
  EXPECT_EQ(entries(folder.path() / "taken"), 1u);
}

TEST(FileSystem, OnePlaceHasOneCanonicalLocationHoweverItIsReached) {
  testsupport::TemporaryDirectory folder;
  // The temporary folder is made canonical first, since it may itself be reached through a link
  // and the expected locations must be fully resolved.
  const fs::path real = fs::canonical(folder.path()) / "real";
  fs::create_directories(real / "sub");
  fs::create_directory_symlink(real, folder.path() / "link");
  fs::create_symlink(real / "sub" / "target", real / "sub" / "file-link");
  const struct {
    fs::path written;
    fs::path location;
  } cases[] = {
      {real / "sub" / "file.bin", real / "sub" / "file.bin"},
      {folder.path() / "link" / "sub" / "file.bin", real / "sub" / "file.bin"},  // through a linked folder
      {folder.path() / "link" / "new" / "deeper" / "file.bin", real / "new" / "deeper" / "file.bin"},  // not there yet
      {folder.path() / "link" / "sub" / ".." / "sub" / "." / "file.bin", real / "sub" / "file.bin"},
      {folder.path() / "link" / "sub" / "file-link", real / "sub" / "file-link"},  // the last link stays
      {folder.path() / "link" / "sub" / "", real / "sub"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::FileSystem::canonicalLocation(c.written), c.location) << c.written;
}

TEST(FileSystem, FindsAnExecutableAsAShellDoes) {
  testsupport::TemporaryDirectory folder;
  const auto first = folder.path() / "first", second = folder.path() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  testsupport::writeFile(first / "tool", "not executable");
  testsupport::writeFile(second / "tool", "#!/bin/sh\n");
  ::chmod((second / "tool").c_str(), 0755);
  // Empty entries in the search path are skipped; first holds a tool that is not executable, so
  // lookup must go on to second.
  const std::string path = "::" + first.string() + ":" + second.string() + ":";
  EXPECT_EQ(platform::FileSystem::findExecutable("tool", path), second / "tool");
  // A name containing a slash is taken as a path and the search path is not used, here an empty
  // one.
  EXPECT_EQ(platform::FileSystem::findExecutable((second / "tool").string(), ""), second / "tool");
  // An explicit path to a file that is not executable yields nothing, even with a search path
  // given.
  EXPECT_EQ(platform::FileSystem::findExecutable((first / "tool").string(), path), std::nullopt);
  EXPECT_EQ(platform::FileSystem::findExecutable("missing", path), std::nullopt);
  EXPECT_EQ(platform::FileSystem::findExecutable("", path), std::nullopt);
  // colonSeparated drops every empty field: leading, doubled and trailing colons.
  EXPECT_EQ(platform::colonSeparated("::a::b:"), (std::vector<std::string_view>{"a", "b"}));
}

TEST(StandardFolders, FollowTheXDGVariablesAndFallBackBelowHome) {
  struct Case {
    std::map<std::string, std::string> env;
    fs::path configuration, applicationSupport;
  };
  const Case cases[] = {
      {{{"HOME", "/home/ana"}}, "/home/ana/.config/Dorvik", "/home/ana/.local/share/Dorvik"},
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}}, "/cfg/Dorvik", "/data/Dorvik"},
      // Empty and relative values are not valid base folders.
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "relative/data"}},
       "/home/ana/.config/Dorvik", "/home/ana/.local/share/Dorvik"},
      {{{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}}, "/cfg/Dorvik", "/data/Dorvik"},
  };
  for (const auto& c : cases) {
    // Lookups answer from the case's map instead of the process environment.
    const StandardFolders::Environment env = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      return found == c.env.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(StandardFolders::configuration("Dorvik", env), c.configuration);
    EXPECT_EQ(StandardFolders::applicationSupport("Dorvik", env), c.applicationSupport);
  }
  const StandardFolders::Environment empty = [](const char*) { return std::optional<std::string>(); };
  // With neither HOME nor any XDG variable, there is no base folder and configuration throws
  // FileError.
  EXPECT_THROW(StandardFolders::configuration("Dorvik", empty), platform::FileError);
  // The overload without an environment reads the process's own variables.
  EXPECT_FALSE(StandardFolders::applicationSupport("Dorvik").empty());  // the process's own
}

}  // namespace
