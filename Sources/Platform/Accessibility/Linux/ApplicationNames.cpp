/*
 * Maps the names a Linux desktop gives a program (desktop file id, WM_CLASS class and instance)
 * onto the reverse-domain identifiers the application's tables use, and reads which desktop file a
 * process was launched for. identifier() and isTerminal() both go through firstKnown(), which
 * tries each name in a fixed order against the alias table and then the prefixed-class rule, so
 * the two agree on which name matched. launchedDesktopFile() does not use the table: it reads the
 * process's environment from /proc and yields an id a caller can put in desktopFileID.
 */
#include "Platform/Accessibility/Linux/ApplicationNames.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace platform {

namespace {

// One row of the alias table. Several rows may share an identifier, so different spellings of one
// program resolve alike; terminal marks the rows isTerminal() reports as terminals.
struct Alias {
  std::string_view name;  // desktop file id, window class or instance; compared without case
  std::string_view identifier;
  bool terminal = false;
};

// The identifier that every desktop-native terminal row maps to, so code keyed on the system
// terminal treats them all the same way.
constexpr std::string_view kSystemTerminal = "com.apple.Terminal";

// Programs whose behaviour the application's tables describe, under the names Linux
// desktops give them. The desktop's own terminals stand in for the system terminal.
constexpr Alias kAliases[] = {
    // Terminals
    {"org.gnome.Terminal", kSystemTerminal, true},
    {"gnome-terminal-server", kSystemTerminal, true},
    {"gnome-terminal", kSystemTerminal, true},
    {"org.gnome.Console", kSystemTerminal, true},
    {"kgx", kSystemTerminal, true},
    {"org.kde.konsole", kSystemTerminal, true},
    {"konsole", kSystemTerminal, true},
    {"org.xfce.terminal", kSystemTerminal, true},
    {"xfce4-terminal", kSystemTerminal, true},
    {"mate-terminal", kSystemTerminal, true},
    {"lxterminal", kSystemTerminal, true},
    {"qterminal", kSystemTerminal, true},
    {"io.elementary.terminal", kSystemTerminal, true},
    {"com.gexperts.Tilix", kSystemTerminal, true},
    {"tilix", kSystemTerminal, true},
    {"terminator", kSystemTerminal, true},
    {"xterm", kSystemTerminal, true},
    {"uxterm", kSystemTerminal, true},
    {"urxvt", kSystemTerminal, true},
    {"rxvt", kSystemTerminal, true},
    {"st-256color", kSystemTerminal, true},
    {"foot", kSystemTerminal, true},
    {"footclient", kSystemTerminal, true},
    {"terminology", kSystemTerminal, true},
    {"sakura", kSystemTerminal, true},
    {"guake", kSystemTerminal, true},
    {"tilda", kSystemTerminal, true},
    {"Alacritty", "io.alacritty", true},
    {"kitty", "net.kovidgoyal.kitty", true},
    {"org.wezfurlong.wezterm", "com.github.wez.wezterm", true},
    {"wezterm", "com.github.wez.wezterm", true},
    {"Hyper", "co.zeit.hyper", true},
    {"com.mitchellh.ghostty", "com.mitchellh.ghostty", true},
    {"ghostty", "com.mitchellh.ghostty", true},
    {"dev.warp.Warp", "dev.warp.Warp-Stable", true},
    {"warp", "dev.warp.Warp-Stable", true},
    // Editors
    {"code", "com.microsoft.VSCode"},
    {"code-oss", "com.microsoft.VSCode"},
    {"com.visualstudio.code", "com.microsoft.VSCode"},
    {"cursor", "com.todesktop.230313mzl4w4u92"},
    {"dev.zed.Zed", "dev.zed.Zed"},
    {"zed", "dev.zed.Zed"},
    {"sublime_text", "com.sublimetext.4"},
    {"com.sublimetext.three", "com.sublimetext.4"},
    // Chat and notes
    {"slack", "com.tinyspeck.slackmacgap"},
    {"com.slack.Slack", "com.tinyspeck.slackmacgap"},
    {"discord", "com.hnc.Discord"},
    {"com.discordapp.Discord", "com.hnc.Discord"},
    {"telegram-desktop", "org.telegram.desktop"},
    {"TelegramDesktop", "org.telegram.desktop"},
    {"signal", "org.whispersystems.signal-desktop"},
    {"signal-desktop", "org.whispersystems.signal-desktop"},
    {"org.signal.Signal", "org.whispersystems.signal-desktop"},
    {"whatsapp-for-linux", "net.whatsapp.WhatsApp"},
    {"teams-for-linux", "com.microsoft.teams2"},
    {"obsidian", "md.obsidian"},
    {"md.obsidian.Obsidian", "md.obsidian"},
    {"notion-app", "notion.id"},
    {"figma-linux", "com.figma.Desktop"},
    {"linear", "com.linear"},
};

// JetBrains programs: "jetbrains-<product>" is "com.jetbrains.<product>".
constexpr std::string_view kJetBrainsClass = "jetbrains-";
// Replaces the class prefix, and the rest of the class is appended unchanged: a class of the
// prefix plus "x" becomes this prefix plus "x", keeping the letter case of "x" as given.
constexpr std::string_view kJetBrainsIdentifier = "com.jetbrains.";

// Equal only when the lengths match and each byte matches after tolower. Bytes are passed as
// unsigned char, so values above 127 never reach tolower as negative arguments; non-ASCII letters
// compare byte for byte.
bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

struct Known {
  std::string identifier;
  bool terminal = false;
};

// Table rows are tried in order and the first match wins; the prefix rule runs only after every
// row misses. The size test is strict, so a name that is the bare prefix with nothing after it is
// unknown. The prefix rule never marks a terminal.
std::optional<Known> known(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  for (const auto& alias : kAliases) {
    if (sameName(alias.name, *name)) return Known{std::string(alias.identifier), alias.terminal};
  }
  if (name->size() > kJetBrainsClass.size() && sameName(name->substr(0, kJetBrainsClass.size()), kJetBrainsClass)) {
    return Known{std::string(kJetBrainsIdentifier) + name->substr(kJetBrainsClass.size())};
  }
  return std::nullopt;
}

// Tries the desktop file id, then the window class, then the instance. An absent name is skipped
// inside known(), and the first hit ends the search, so a known desktop file id outranks a
// different known window class.
std::optional<Known> firstKnown(const ApplicationNames& names) {
  for (const auto* name : {&names.desktopFileID, &names.windowClass, &names.windowInstance}) {
    if (auto found = known(*name)) return found;
  }
  return std::nullopt;
}

}  // namespace

// Falls back to the raw desktop file id, then the raw window class. The instance is never returned
// unmapped, so a program known only by an unlisted instance has no identifier.
std::optional<std::string> ApplicationNames::identifier() const {
  if (auto found = firstKnown(*this)) return found->identifier;
  if (desktopFileID) return desktopFileID;
  return windowClass;
}

// Only a table row can make this true; the prefix rule and the raw fallbacks always give false.
bool ApplicationNames::isTerminal() const {
  const auto found = firstKnown(*this);
  return found && found->terminal;
}

std::optional<std::string> ApplicationNames::launchedDesktopFile(std::int32_t pid) {
  // The environment file is a run of NUL-terminated "NAME=value" entries; when it cannot be
  // opened, for example for a process that has exited, the answer is nothing.
  std::ifstream file(std::filesystem::path("/proc") / std::to_string(pid) / "environ", std::ios::binary);
  if (!file) return std::nullopt;
  const std::string environ((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::optional<std::string> desktopFile, launchedPID;
  // Each pass takes one entry up to the next NUL, or to the end when the last entry has none. A
  // later entry of the same name overwrites an earlier one.
  for (std::size_t at = 0; at < environ.size();) {
    const auto end = std::min(environ.find('\0', at), environ.size());
    const std::string_view entry(environ.data() + at, end - at);
    // Both prefixes include '=', so the file prefix does not match the "_PID" variable, and the
    // reverse.
    if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) desktopFile = entry.substr(entry.find('=') + 1);
    if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) launchedPID = entry.substr(entry.find('=') + 1);
    at = end + 1;
  }
  // A child of the launched program inherits its environment, but is not that program.
  if (!desktopFile || (launchedPID && *launchedPID != std::to_string(pid))) return std::nullopt;
  // Only the file name is kept and a trailing ".desktop" (8 characters) is dropped:
  // "/usr/share/applications/foo.desktop" gives "foo". A bare ".desktop" leaves an empty id, which
  // counts as none.
  auto id = std::filesystem::path(*desktopFile).filename().string();
  if (id.ends_with(".desktop")) id.resize(id.size() - 8);
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace platform
