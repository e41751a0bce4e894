#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Environment.hpp"
#include "Platform/SystemSettings/SystemSettings.hpp"

namespace platform {

// The settings programs of the common Linux desktops, picked by the desktop the session names
// (XDG_CURRENT_DESKTOP, a list such as "ubuntu:GNOME") and found on the PATH. The program is
// started on its own: it outlives this process and is never waited for.
class XdgSystemSettings final : public SystemSettings {
 public:
  // Starts a program (an absolute path) with its arguments; false when it could not start.
  using Launcher = std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& arguments)>;

  explicit XdgSystemSettings(Environment env = processVariable, Launcher launch = startDetached);

  bool open(SettingsPane pane) override;

  // The program and arguments that open `pane` on this desktop, when one is known and
  // installed.
  std::optional<std::vector<std::string>> command(SettingsPane pane) const;

  // Starts the program in a session of its own, detached from this process.
  static bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

 private:
  Environment env_;
  Launcher launch_;
};

}  // namespace platform
