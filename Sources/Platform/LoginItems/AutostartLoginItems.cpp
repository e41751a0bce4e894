#include "Platform/LoginItems/AutostartLoginItems.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/LoginItems/DesktopEntry.hpp"

namespace platform {

namespace {

namespace fs = std::filesystem;

// A program named without a folder is looked up in PATH, as the desktop does.
bool programExists(const std::string& program, const Environment& env) {
  return FileSystem::findExecutable(program, env("PATH").value_or("")).has_value();
}

}  // namespace

AutostartLoginItems::AutostartLoginItems(Application application, Environment env)
    : application_(std::move(application)), env_(std::move(env)) {}

fs::path AutostartLoginItems::entryFile() const {
  return StandardFolders::configuration("autostart", env_) / (application_.id + ".desktop");
}

LoginItemState AutostartLoginItems::status() const {
  std::optional<std::string> text;
  try {
    text = FileContents::read(entryFile(), maxEntryBytes);
  } catch (const FileError&) {
    return LoginItemState::notRegistered;  // no home folder: no autostart folder either
  }
  if (!text) return LoginItemState::notRegistered;
  const auto keys = DesktopEntry::group(*text, "Desktop Entry");
  const auto value = [&](const char* key) -> std::optional<std::string> {
    const auto found = keys.find(key);
    return found == keys.end() ? std::nullopt : std::optional(found->second);
  };
  // "Hidden" marks an entry as deleted; the other key is how desktops switch one off.
  if (value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false") return LoginItemState::notRegistered;
  // TryExec names the program to look for; without it, the program Exec runs.
  std::optional<std::string> program = value("TryExec");
  if (!program) {
    if (const auto exec = value("Exec")) program = DesktopEntry::program(*exec);
  }
  if (!program || program->empty() || !programExists(*program, env_)) return LoginItemState::notFound;
  return LoginItemState::enabled;
}

void AutostartLoginItems::registerItem() {
  const std::string executable = application_.executable.string();
  std::string text = "[Desktop Entry]\nType=Application\n";
  text.append("Name=").append(DesktopEntry::escaped(application_.name)).append("\n");
  text.append("Exec=").append(DesktopEntry::escaped(DesktopEntry::execCommand(executable))).append("\n");
  text.append("TryExec=").append(DesktopEntry::escaped(executable)).append("\n");
  text.append("X-GNOME-Autostart-enabled=true\n");
  AtomicFile::write(entryFile(), text);
}

void AutostartLoginItems::unregisterItem() {
  const fs::path file = entryFile();
  std::error_code error;
  fs::remove(file, error);
  if (error && error != std::errc::no_such_file_or_directory) throw FileError("remove", file, error);
}

}  // namespace platform
