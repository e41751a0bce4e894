#include "Platform/SystemSettings/XdgSystemSettings.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "Platform/Files/FileSystem.hpp"

namespace platform {

namespace {

struct Command {
  std::string_view program;
  std::string_view argument;  // empty: none
};

// Which settings program each desktop opens at which page. A desktop is named as
// XDG_CURRENT_DESKTOP names it.
struct DesktopPanes {
  std::string_view desktop;
  Command microphone;
  Command accessibility;
  Command loginItems;
};

constexpr std::array<DesktopPanes, 6> desktops{{
    {"GNOME", {"gnome-control-center", "sound"}, {"gnome-control-center", "universal-access"},
     {"gnome-session-properties", ""}},
    {"Unity", {"gnome-control-center", "sound"}, {"gnome-control-center", "universal-access"},
     {"gnome-session-properties", ""}},
    {"KDE", {"systemsettings", "kcm_pulseaudio"}, {"systemsettings", "kcm_access"}, {"systemsettings", "kcm_autostart"}},
    {"XFCE", {"pavucontrol", "--tab=4"}, {"xfce4-accessibility-settings", ""}, {"xfce4-session-settings", ""}},
    {"X-Cinnamon", {"cinnamon-settings", "sound"}, {"cinnamon-settings", "universal-access"},
     {"cinnamon-settings", "startup"}},
    {"MATE", {"mate-volume-control", ""}, {"mate-at-properties", ""}, {"mate-session-properties", ""}},
}};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

XdgSystemSettings::XdgSystemSettings(Environment env, Launcher launch) : env_(std::move(env)), launch_(std::move(launch)) {}

bool XdgSystemSettings::open(SettingsPane pane) {
  const auto found = command(pane);
  if (!found) return false;
  return launch_(found->front(), {found->begin() + 1, found->end()});
}

std::optional<std::vector<std::string>> XdgSystemSettings::command(SettingsPane pane) const {
  const auto current = env_("XDG_CURRENT_DESKTOP");
  if (!current) return std::nullopt;
  // The session's desktops, most specific first.
  for (const auto name : colonSeparated(*current)) {
    for (const auto& entry : desktops) {
      if (!equalIgnoringCase(entry.desktop, name)) continue;
      const Command& command = pane == SettingsPane::microphone      ? entry.microphone
                               : pane == SettingsPane::accessibility ? entry.accessibility
                                                                     : entry.loginItems;
      const auto program = FileSystem::findExecutable(command.program, env_("PATH").value_or(""));
      if (!program) continue;
      std::vector<std::string> line{program->string()};
      if (!command.argument.empty()) line.emplace_back(command.argument);
      return line;
    }
  }
  return std::nullopt;
}

bool XdgSystemSettings::startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // Everything the child needs is made before forking: after fork() in a threaded process only
  // async-signal-safe calls may run.
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The child leaves at once and the grandchild runs the program, so that nobody has to
    // wait for it; in a session of its own it does not end with ours.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::close_range(3, ~0U, 0);  // our descriptors (display, buses) are not the program's
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
