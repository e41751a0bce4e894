/*
 * Unit tests for the desktop-entry helpers. execCommand turns a path into an Exec command, quoting
 * it and doubling percent signs. escaped and unescaped handle the value escapes. program takes the
 * program back out of an Exec string, and group parses the keys of one named group from entry
 * text.
 */
#include <gtest/gtest.h>

#include "Platform/LoginItems/DesktopEntry.hpp"

namespace DE = platform::DesktopEntry;

namespace {

TEST(DesktopEntry, ExecCommandsRoundTripThroughEscapesAndQuotes) {
  const std::string paths[] = {
      "/usr/bin/dorvik",
      "/home/ana/My Apps/Dorvik",
      "/opt/a\"b`c$d\\e/dorvik",
      "/opt/100% sure/dorvik",
      "/opt/tab\there/line\nbreak",
      " /leading and trailing ",
  };
  for (const auto& path : paths) {
    // Quoting then escaping must give one line even for a path with a newline, and unescaping then
    // taking the program must give the path back exactly.
    const std::string value = DE::escaped(DE::execCommand(path));
    EXPECT_EQ(value.find('\n'), std::string::npos) << path;
    EXPECT_EQ(DE::program(DE::unescaped(value)), path) << value;
    EXPECT_EQ(DE::unescaped(DE::escaped(path)), path);
  }
  // A path with a space is wrapped in double quotes, and its percent sign becomes %% so it is not
  // read as a field code.
  EXPECT_EQ(DE::execCommand("/a b/%c"), "\"/a b/%%c\"");
  // Leading and trailing spaces become \s and a backslash is doubled, while the inner space stays
  // as it is.
  EXPECT_EQ(DE::escaped(" a\\b "), "\\sa\\\\b\\s");
}

TEST(DesktopEntry, ReadsTheProgramOfHandWrittenCommands) {
  const struct {
    const char* exec;
    std::optional<std::string> program;
  } cases[] = {
      {"dorvik --hidden %U", "dorvik"},
      {"  /usr/bin/dorvik", "/usr/bin/dorvik"},
      {"\"/opt/My App/run\" --flag", "/opt/My App/run"},
      {"\"/opt/unterminated", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // An unterminated quote, an empty command and one made only of spaces have no program.
  for (const auto& c : cases) EXPECT_EQ(DE::program(c.exec), c.program) << c.exec;
  EXPECT_EQ(DE::unescaped("a\\qb\\"), "a\\qb\\");  // unknown and trailing escapes stay
}

TEST(DesktopEntry, ReadsTheKeysOfOneGroup) {
  const std::string text =
      "# a comment\n"
      "[Desktop Action new]\nExec=other\n"
      "[Desktop Entry]\r\n"
      "Type=Application\r\n"
      "Name = Dorvik\n"
      "Name[de]=Dorvik DE\n"
      "Exec=dorvik\n"
      "Exec=ignored repeat\n"
      "\n"
      "no equals sign\n"
      "Comment=a\\sb\\nc\n"
      "[Desktop Entry]\nHidden=true\n";
  // Only the first Desktop Entry group counts. The earlier action group's Exec is ignored, the
  // repeated Exec keeps its first value, and the line without an equals sign is skipped. CR LF
  // endings are accepted, spaces around = are trimmed, values are unescaped, and Hidden from the
  // second same-named group is dropped.
  const auto keys = DE::group(text, "Desktop Entry");
  EXPECT_EQ(keys, (std::map<std::string, std::string>{{"Type", "Application"},
                                                      {"Name", "Dorvik"},
                                                      {"Name[de]", "Dorvik DE"},
                                                      {"Exec", "dorvik"},
                                                      {"Comment", "a b\nc"}}));
  // Keys before any header belong to no group, and an unclosed header opens none.
  EXPECT_TRUE(DE::group("Exec=x\n", "Desktop Entry").empty());
  EXPECT_TRUE(DE::group("[Desktop Entry", "Desktop Entry").empty());
}

}  // namespace
