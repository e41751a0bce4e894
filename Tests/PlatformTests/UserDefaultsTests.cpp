#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "PlatformTests/Contracts/UserDefaultsContract.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/UserDefaults/FileUserDefaults.hpp"
#include "Platform/UserDefaults/InMemoryUserDefaults.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

using nlohmann::json;
using platform::FileUserDefaults;

namespace {

struct InMemoryUserDefaultsHarness final : contracts::UserDefaultsHarness {
  platform::UserDefaults& defaults() override { return store; }
  platform::InMemoryUserDefaults store;
};

// folder is declared before store, so the directory exists when store's path is built from it and
// still exists while store is destroyed; the Dorvik subfolder does not exist yet.
struct FileHarness final : contracts::UserDefaultsHarness {
  platform::UserDefaults& defaults() override { return store; }
  testsupport::TemporaryDirectory folder;
  FileUserDefaults store{folder.path() / "Dorvik" / "defaults.json"};
};

}  // namespace

INSTANTIATE_CONTRACT(UserDefaultsContract, InMemory, contracts::UserDefaultsHarness,
                     [] { return std::make_unique<InMemoryUserDefaultsHarness>(); });
INSTANTIATE_CONTRACT(UserDefaultsContract, File, contracts::UserDefaultsHarness,
                     [] { return std::make_unique<FileHarness>(); });

namespace {

class FileUserDefaultsTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory folder;
  // The path is two folder levels below the temporary directory, and neither folder is created
  // here, so each test starts with no file and no parent folders. folder must stay declared first
  // because this initializer reads it.
  const std::filesystem::path file = folder.path() / "config" / "Dorvik" / "defaults.json";
};

TEST_F(FileUserDefaultsTest, ChangesAreInTheFileAtOnceAndSurviveARestart) {
  {
    FileUserDefaults defaults(file);
    EXPECT_FALSE(std::filesystem::exists(file));  // reading creates nothing
    defaults.setValue("preferences", {{"sounds", false}});
    // The change is already in the file right after setValue returns, while the store still
    // exists.
    EXPECT_EQ(json::parse(testsupport::readFile(file)), (json{{"preferences", {{"sounds", false}}}}));
    defaults.setBoolean("accessibilityPrompted", true);
  }
  FileUserDefaults again(file);
  EXPECT_EQ(again.value("preferences"), (json{{"sounds", false}}));
  EXPECT_TRUE(again.boolean("accessibilityPrompted"));
  // Only the file itself is in the folder: no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST_F(FileUserDefaultsTest, AnUnreadableFileCountsAsEmptyAndIsKeptAsideAtTheFirstChange) {
  // Each of these must read as an empty store: cut-off JSON, a JSON array rather than an object,
  // and bytes that do not parse as JSON.
  for (const std::string bad : {"{\"preferences\": ", "[1, 2]", "\xFF\xFE garbage"}) {
    folder.write("config/Dorvik/defaults.json", bad);
    // Clears the previous round's set-aside copy, so the check below sees only this round's.
    std::filesystem::remove(file.string() + ".unreadable");
    FileUserDefaults defaults(file);
    EXPECT_TRUE(defaults.value("preferences").is_null());
    EXPECT_EQ(testsupport::readFile(file), bad);  // untouched until something changes
    defaults.setBoolean("accessibilityPrompted", true);
    EXPECT_EQ(testsupport::readFile(file.string() + ".unreadable"), bad);
    EXPECT_EQ(json::parse(testsupport::readFile(file)), (json{{"accessibilityPrompted", true}}));
  }
}

TEST_F(FileUserDefaultsTest, AFolderInTheFilesPlaceCountsAsUnreadableAndIsKeptAside) {
  std::filesystem::create_directories(file);
  FileUserDefaults defaults(file);
  EXPECT_TRUE(defaults.value("preferences").is_null());
  defaults.setBoolean("accessibilityPrompted", true);
  EXPECT_TRUE(std::filesystem::is_directory(file.string() + ".unreadable"));
  // A fresh store reads the value back, so the new file took the place of the directory that was
  // moved aside.
  EXPECT_TRUE(FileUserDefaults(file).boolean("accessibilityPrompted"));
}

// The file is read at start, on the main thread: anything but a regular file within the bound
// counts as unreadable at once, without reading it (a FIFO is not waited on), and is kept
// aside as it is at the first change.
TEST_F(FileUserDefaultsTest, AnythingButARegularFileWithinTheBoundCountsAsUnreadableAtOnce) {
  const testsupport::SpecialFiles special(folder.path());
  // Settings padded with white space to exactly the bound, and to one byte more.
  std::string settings = R"({"preferences": {"sounds": false}})";
  // Trailing spaces keep the JSON valid, so only the size decides; this same text, at exactly the
  // bound, is read back at the end.
  settings.resize(FileUserDefaults::maxFileBytes, ' ');
  auto rows = special.entries();
  rows.push_back({"settings one byte over the bound", folder.write("over.json", settings + " "), {}});
  // A sparse file whose reported size is 2 to the 40th bytes while it stores almost nothing.
  rows.push_back({"a TiB of holes", special.sparse("huge.json", std::uintmax_t{1} << 40), {}});
  const auto aside = std::filesystem::path(file.string() + ".unreadable");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(file);
    std::filesystem::remove(aside);
    std::filesystem::create_directories(file.parent_path());
    // Each row is reached through a symlink at the settings path; the symlink itself, not its
    // target, is what gets moved aside, as read_symlink on the aside path shows.
    std::filesystem::create_symlink(row.path, file);
    FileUserDefaults defaults(file);
    EXPECT_TRUE(defaults.value("preferences").is_null());
    defaults.setBoolean("accessibilityPrompted", true);
    EXPECT_EQ(std::filesystem::read_symlink(aside), row.path);
    EXPECT_EQ(json::parse(testsupport::readFile(file)), (json{{"accessibilityPrompted", true}}));
  }
  EXPECT_FALSE(special.fifoWaitedOn());

  std::filesystem::remove(file);
  folder.write("config/Dorvik/defaults.json", settings);
  EXPECT_EQ(FileUserDefaults(file).value("preferences"), (json{{"sounds", false}}));
}

TEST_F(FileUserDefaultsTest, AFailedWriteThrowsAndChangesNothing) {
  // A regular file named blocked stands where the store must create a folder, so the write fails.
  folder.write("blocked", "a file where the settings folder should be");
  FileUserDefaults defaults(folder.path() / "blocked" / "defaults.json");
  EXPECT_THROW(defaults.setValue("preferences", {{"sounds", true}}), platform::FileError);
  EXPECT_TRUE(defaults.value("preferences").is_null());
}

TEST_F(FileUserDefaultsTest, TextThatIsNotUTF8IsStoredRepaired) {
  FileUserDefaults defaults(file);
  defaults.setValue("name", "Mic \xFF");
  // The invalid byte comes back as the UTF-8 replacement character U+FFFD.
  EXPECT_EQ(FileUserDefaults(file).value("name"), json("Mic \xEF\xBF\xBD"));
}

}  // namespace
