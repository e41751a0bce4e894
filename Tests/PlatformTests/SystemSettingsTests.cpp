// The desktop's settings programs: which one opens which page on which desktop, found on the
// PATH, and started apart from this process; and the file manager that shows a file's folder.

#include "Platform/SystemSettings/XdgSystemSettings.hpp"

#include <gtest/gtest.h>

#include "Platform/FileViewer/XdgFileViewer.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Files/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

using platform::SettingsPane;
using platform::XdgSystemSettings;
using namespace std::chrono_literals;

namespace {

// Fixture whose temporary folder serves as the PATH directory; scripts installed there record how
// they were run in a file named ran in the same folder.
class XdgSystemSettingsTest : public ::testing::Test {
 protected:
  // An executable of that name in the folder on the PATH; it notes its arguments in a file.
  void install(const std::string& program) {
    const auto file = bin.path() / program;
    // The script writes "$0 $*", its path and its arguments, so a test can check how it was
    // started.
    testsupport::writeFile(file, "#!/bin/sh\necho \"$0 $*\" > \"" + (bin.path() / "ran").string() + "\"\n");
    ::chmod(file.c_str(), 0755);
  }
  platform::Environment environment(const std::string& desktop) const {
    std::map<std::string, std::string> variables{{"XDG_CURRENT_DESKTOP", desktop},
                                                 {"PATH", "relative/bin:" + bin.path().string()}};
    // Captures the map by value so the lookup outlives this call; unknown names give nullopt.
    return [variables](const char* name) -> std::optional<std::string> {
      const auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
  }

  testsupport::TemporaryDirectory bin;
};

TEST_F(XdgSystemSettingsTest, EachDesktopOpensItsOwnSettingsProgramAtThePage) {
  for (const auto* program : {"gnome-control-center", "systemsettings", "pavucontrol", "xfce4-accessibility-settings"}) {
    install(program);
  }
  const auto command = [&](const std::string& desktop, SettingsPane pane) {
    // Builds a fresh settings object for each call, so each check sees only the desktop it names.
    return XdgSystemSettings(environment(desktop)).command(pane);
  };
  const auto at = [&](const std::string& program) { return (bin.path() / program).string(); };
  // A colon-separated desktop list is matched by its entries, so "ubuntu:GNOME" behaves as GNOME.
  EXPECT_EQ(command("ubuntu:GNOME", SettingsPane::microphone),
            (std::vector<std::string>{at("gnome-control-center"), "sound"}));
  EXPECT_EQ(command("GNOME", SettingsPane::accessibility),
            (std::vector<std::string>{at("gnome-control-center"), "universal-access"}));
  // Desktop names match regardless of case: "kde" and "KDE" both pick systemsettings.
  EXPECT_EQ(command("kde", SettingsPane::accessibility), (std::vector<std::string>{at("systemsettings"), "kcm_access"}));
  EXPECT_EQ(command("KDE", SettingsPane::loginItems), (std::vector<std::string>{at("systemsettings"), "kcm_autostart"}));
  // On XFCE the microphone page opens in pavucontrol with a tab argument, while accessibility
  // takes no argument.
  EXPECT_EQ(command("XFCE", SettingsPane::microphone), (std::vector<std::string>{at("pavucontrol"), "--tab=4"}));
  EXPECT_EQ(command("XFCE", SettingsPane::accessibility),
            (std::vector<std::string>{at("xfce4-accessibility-settings")}));
  // Unknown desktops, none named, and programs that are not installed open nothing.
  EXPECT_EQ(command("Hyprland", SettingsPane::microphone), std::nullopt);
  EXPECT_EQ(command("", SettingsPane::microphone), std::nullopt);
  // A desktop outside the table yields nothing, even though programs are installed.
  EXPECT_EQ(command("X-Cinnamon", SettingsPane::microphone), std::nullopt);
  // GNOME has no login-items page, so nothing opens.
  EXPECT_EQ(command("GNOME", SettingsPane::loginItems), std::nullopt);
  // An environment with no variables at all also yields nothing.
  EXPECT_EQ(XdgSystemSettings([](const char*) { return std::nullopt; }).command(SettingsPane::microphone),
            std::nullopt);
}

TEST_F(XdgSystemSettingsTest, OpeningStartsTheProgramDetachedOrSaysThereIsNone) {
  install("gnome-control-center");
  XdgSystemSettings settings(environment("GNOME"));
  // open returns once the program is started, before the program writes its file.
  EXPECT_TRUE(settings.open(SettingsPane::microphone));
  // The program runs on its own; nobody waits for it.
  const auto ran = bin.path() / "ran";
  // Polls for up to about two seconds for the file to appear.
  for (int i = 0; i < 200 && !std::filesystem::exists(ran); ++i) std::this_thread::sleep_for(10ms);
  // The shell creates the file before echo writes to it, so a short extra wait lets the line land.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(platform::FileContents::read(ran), (bin.path() / "gnome-control-center").string() + " sound\n");
  // MATE has no entry, so open reports false and starts nothing.
  EXPECT_FALSE(XdgSystemSettings(environment("MATE")).open(SettingsPane::accessibility));
}

TEST_F(XdgSystemSettingsTest, TheFileManagerIsAskedForTheFoldersOfTheFile) {
  std::vector<std::vector<std::string>> started;
  // Takes the place of process launching: records the program and its arguments as one list and
  // reports success.
  const auto launch = [&](const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    started.push_back({program.string()});
    started.back().insert(started.back().end(), arguments.begin(), arguments.end());
    return true;
  };
  const std::filesystem::path file = "/home/me/.local/share/Dorvik/vocabulary.txt";
  platform::XdgFileViewer none(environment("GNOME"), launch);
  // Without xdg-open on the PATH, reveal fails and launch is never called, as the single entry
  // checked below shows.
  EXPECT_FALSE(none.reveal(file));  // no xdg-open on the PATH
  install("xdg-open");
  platform::XdgFileViewer viewer(environment("GNOME"), launch);
  EXPECT_TRUE(viewer.reveal(file));
  // xdg-open receives the file's parent folder, not the file itself.
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{
                         {(bin.path() / "xdg-open").string(), "/home/me/.local/share/Dorvik"}}));
}

}  // namespace
