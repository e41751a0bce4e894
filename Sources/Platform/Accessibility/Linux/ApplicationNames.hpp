#pragma once

// Which application a Linux desktop program is, in the identifiers the application's own
// tables use (reverse-domain identifiers such as "com.microsoft.VSCode"). A program is known
// by its desktop file id and by its windows' class; one alias table maps both to the
// identifiers, and says which programs are terminals (they paste with Ctrl+Shift+V).

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct ApplicationNames {
  std::optional<std::string> desktopFileID;  // "org.gnome.Terminal", without ".desktop"
  std::optional<std::string> windowClass;    // WM_CLASS class, "Gnome-terminal"
  std::optional<std::string> windowInstance; // WM_CLASS instance, "gnome-terminal-server"

  // The identifier of the first name the alias table knows (desktop file id, then window
  // class, then instance; letter case aside); otherwise the desktop file id or else the
  // window class as they are. Nothing without any name.
  std::optional<std::string> identifier() const;
  // Whether the alias table knows one of the names as a terminal.
  bool isTerminal() const;

  // The desktop file id the program with `pid` was started for, as its environment tells
  // (GIO_LAUNCHED_DESKTOP_FILE, set for that very process); nothing when it does not say or
  // the environment cannot be read.
  static std::optional<std::string> launchedDesktopFile(std::int32_t pid);
};

}  // namespace platform
