/*
 * Runs the login items contract against two implementations: an in-memory one whose status and
 * refusals are set directly, and AutostartLoginItems, which keeps a desktop entry file in an
 * autostart folder under a temporary configuration folder. The autostart harness gives the items a
 * lookup over its own variable map, so a test can change XDG_CONFIG_HOME, HOME or PATH after
 * construction and the next call sees it. The remaining tests check the text written into the
 * entry, how status reads entries that skip or cannot run the program, how registration replaces
 * entries or fails, and where the entry lives.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Platform/Files/FileError.hpp"
#include "Platform/LoginItems/AutostartLoginItems.hpp"
#include "Platform/LoginItems/InMemoryLoginItems.hpp"
#include "Platform/LoginItems/LoginItemError.hpp"
#include "PlatformTests/Contracts/LoginItemsContract.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fs = std::filesystem;
using platform::AutostartLoginItems;
using platform::LoginItemState;

namespace {

// An executable file below `folder`.
fs::path executable(const testsupport::TemporaryDirectory& folder, const fs::path& relative) {
  // The script is readable, writable and executable by its owner only; status later depends on
  // that execute bit.
  const fs::path path = folder.write(relative, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The autostart entry of a program under a temporary XDG configuration folder.
struct AutostartHarness final : contracts::LoginItemsHarness {
  AutostartHarness()
      : items({"dorvik", "Dorvik", executable(folder, "bin/dorvik")}, [this](const char* name) {
          const auto found = env.find(name);
          return found == env.end() ? std::nullopt : std::optional(found->second);
        }) {}

  platform::LoginItems& loginItems() override { return items; }
  void removeElsewhere() override { fs::remove(items.entryFile()); }
  void refuseChanges() override {
    // Root writes through permissions, so the folder is replaced by a file instead.
    fs::remove_all(folder.path() / "config" / "autostart");
    // With autostart a plain file, nothing can be created beneath it.
    folder.write("config/autostart", "not a folder");
  }

  // folder and env are declared before items, so both are built before items, whose constructor
  // argument uses folder and whose lookup reads env.
  testsupport::TemporaryDirectory folder;
  std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                                         {"HOME", folder.path().string()}};
  AutostartLoginItems items;
};

struct InMemoryLoginItemsHarness final : contracts::LoginItemsHarness {
  platform::LoginItems& loginItems() override { return items; }
  // The in-memory items have no file, so removing elsewhere sets the status directly.
  void removeElsewhere() override { items.setStatus(LoginItemState::notRegistered); }
  void refuseChanges() override { items.refuseChanges("Operation not permitted"); }
  platform::InMemoryLoginItems items;
};

}  // namespace

INSTANTIATE_CONTRACT(LoginItemsContract, InMemory, contracts::LoginItemsHarness,
                     [] { return std::make_unique<InMemoryLoginItemsHarness>(); });
// The same contract runs on both, each with a new harness from its lambda.
INSTANTIATE_CONTRACT(LoginItemsContract, Autostart, contracts::LoginItemsHarness,
                     [] { return std::make_unique<AutostartHarness>(); });

namespace {

TEST(AutostartLoginItems, WritesAnEntryThatRunsTheExecutableEvenWithAwkwardCharacters) {
  AutostartHarness harness;
  // The path holds a space, a percent sign, double quotes and a dollar sign, each of which needs
  // escaping in Exec.
  const fs::path program = executable(harness.folder, "My Apps/100% \"Dorvik\"/run $HOME");
  AutostartLoginItems items({"dorvik", "Dorvik", program}, [&](const char* name) -> std::optional<std::string> {
    const auto found = harness.env.find(name);
    return found == harness.env.end() ? std::nullopt : std::optional(found->second);
  });
  items.registerItem();
  const fs::path entry = harness.folder.path() / "config" / "autostart" / "dorvik.desktop";
  EXPECT_EQ(items.entryFile(), entry);
  const std::string text = testsupport::readFile(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Dorvik\n")) << text;
  EXPECT_NE(text.find("X-GNOME-Autostart-enabled=true\n"), std::string::npos);
  // In the file the whole path is double-quoted, % is doubled, and each quote and the dollar sign
  // are preceded by two backslashes.
  EXPECT_NE(text.find("Exec=\"" + harness.folder.path().string() +
                      "/My Apps/100%% \\\\\"Dorvik\\\\\"/run \\\\$HOME\"\n"),
            std::string::npos)
      << text;
  // Registering alone makes the status enabled.
  EXPECT_EQ(items.status(), LoginItemState::enabled);
  // No temporary file is left beside the entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), {}), 1);
}

TEST(AutostartLoginItems, EntriesTheDesktopSkipsOrThatNameNoProgram) {
  AutostartHarness harness;
  const fs::path entry = harness.items.entryFile();
  const std::string program = harness.folder.path().string() + "/bin/dorvik";
  // Entries that are hidden or disabled for GNOME read as notRegistered; an entry whose program is
  // missing, a folder, badly quoted, not named or unreadable reads as notFound.
  const struct {
    std::string text;
    LoginItemState state;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=" + program + "\n", LoginItemState::enabled},
      {"[Desktop Entry]\nExec=" + program + "\nHidden=true\n", LoginItemState::notRegistered},
      {"[Desktop Entry]\nExec=" + program + "\nX-GNOME-Autostart-enabled=false\n", LoginItemState::notRegistered},
      {"[Desktop Entry]\nExec=/nowhere/dorvik\n", LoginItemState::notFound},
      {"[Desktop Entry]\nTryExec=/nowhere/dorvik\nExec=" + program + "\n", LoginItemState::notFound},
      {"[Desktop Entry]\nExec=" + harness.folder.path().string() + "/bin\n", LoginItemState::notFound},  // a folder
      {"[Desktop Entry]\nExec=\"" + program + "\n", LoginItemState::notFound},  // unterminated quote
      {"[Desktop Entry]\nType=Application\n", LoginItemState::notFound},
      {"", LoginItemState::notFound},
      {"\xFF\xFE garbage \x00", LoginItemState::notFound},
      {"[Desktop Entry]\nExec=dorvik --hidden\n", LoginItemState::enabled},  // found in PATH
      {"[Desktop Entry]\nExec=no-such-program-anywhere\n", LoginItemState::notFound},
  };
  // PATH has a missing folder and an empty entry ahead of bin, yet a bare Exec name is still found
  // in bin, arguments after it included; a name found nowhere reads as notFound.
  harness.env["PATH"] = "/nowhere::" + harness.folder.path().string() + "/bin";
  for (const auto& c : cases) {
    // Each case overwrites the same entry file before status reads it again.
    harness.folder.write(entry.lexically_relative(harness.folder.path()), c.text);
    EXPECT_EQ(harness.items.status(), c.state) << c.text;
  }
  // The program lost its execute permission (with no execute bit left, even root may not run it).
  harness.folder.write(entry.lexically_relative(harness.folder.path()), "[Desktop Entry]\nExec=" + program + "\n");
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(harness.items.status(), LoginItemState::notFound);
  // An entry that is a folder is no entry.
  fs::remove(entry);
  fs::create_directories(entry);
  EXPECT_EQ(harness.items.status(), LoginItemState::notRegistered);
}

TEST(AutostartLoginItems, RegisteringReplacesASkippedEntryAndFailuresSayWhy) {
  AutostartHarness harness;
  // A hidden entry counts as not registered, and registerItem overwrites it with one that is
  // enabled.
  harness.folder.write("config/autostart/dorvik.desktop", "[Desktop Entry]\nHidden=true\n");
  EXPECT_EQ(harness.items.status(), LoginItemState::notRegistered);
  harness.items.registerItem();
  EXPECT_EQ(harness.items.status(), LoginItemState::enabled);

  harness.refuseChanges();
  // With autostart now a file, registration throws a FileError whose message names the folder, and
  // status falls back to notRegistered.
  const auto error = testsupport::expectError<platform::FileError>([&] { harness.items.registerItem(); });
  ASSERT_TRUE(error) << "the autostart folder is a file";
  EXPECT_NE(error->localizedDescription().find("autostart"), std::string::npos) << error->localizedDescription();
  EXPECT_EQ(harness.items.status(), LoginItemState::notRegistered);

  // A non-empty folder in the entry's place cannot be removed.
  fs::remove(harness.folder.path() / "config" / "autostart");
  harness.folder.write("config/autostart/dorvik.desktop/inside", "x");
  EXPECT_THROW(harness.items.unregisterItem(), platform::FileError);
}

TEST(AutostartLoginItems, FollowsTheConfigurationFolderAndWithoutAHomeReportsNotRegistered) {
  AutostartHarness harness;
  // Without XDG_CONFIG_HOME the entry moves under HOME/.config.
  harness.env.erase("XDG_CONFIG_HOME");
  EXPECT_EQ(harness.items.entryFile(), harness.folder.path() / ".config" / "autostart" / "dorvik.desktop");
  harness.env.erase("HOME");
  // Without HOME there is no folder at all: status says notRegistered and registering throws.
  EXPECT_EQ(harness.items.status(), LoginItemState::notRegistered);
  EXPECT_THROW(harness.items.registerItem(), platform::FileError);
}

TEST(InMemoryLoginItems, ReportsWhateverTheSystemSays) {
  platform::InMemoryLoginItems items;
  items.setStatus(LoginItemState::requiresApproval);
  EXPECT_EQ(items.status(), LoginItemState::requiresApproval);
  // The refusal message becomes the LoginItemError's localizedDescription.
  items.refuseChanges("Operation not permitted");
  EXPECT_EQ(testsupport::caughtError<platform::LoginItemError>([&] { items.registerItem(); },
                                                               &platform::LoginItemError::localizedDescription),
            "Operation not permitted");
  // Passing nullopt lifts the refusal, and the next registration enables the item.
  items.refuseChanges(std::nullopt);
  items.registerItem();
  EXPECT_EQ(items.status(), LoginItemState::enabled);
}

}  // namespace
