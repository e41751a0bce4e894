/*
 * Reveals a file by starting xdg-open on the folder that holds it. command finds the program on
 * the PATH taken from the injected environment and builds the argument list, and reveal hands that
 * list to the injected launcher.
 */
#include "Platform/FileViewer/XdgFileViewer.hpp"

#include <utility>

#include "Platform/Files/FileSystem.hpp"

namespace platform {

XdgFileViewer::XdgFileViewer(Environment env, XdgSystemSettings::Launcher launch)
    : env_(std::move(env)), launch_(std::move(launch)) {}

std::optional<std::vector<std::string>> XdgFileViewer::command(const std::filesystem::path& file) const {
  const auto program = FileSystem::findExecutable("xdg-open", env_("PATH").value_or(""));
  if (!program) return std::nullopt;
  // The folder, not the file: opening the file would start its editor instead.
  return std::vector<std::string>{program->string(), file.parent_path().string()};
}

bool XdgFileViewer::reveal(const std::filesystem::path& file) {
  const auto found = command(file);
  if (!found) return false;
  // Element 0 is the program and the rest are its arguments.
  return launch_(found->front(), {found->begin() + 1, found->end()});
}

}  // namespace platform
