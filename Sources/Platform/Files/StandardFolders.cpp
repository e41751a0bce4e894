/*
 * Resolves the XDG base folders. base prefers an absolute value of the XDG variable and otherwise
 * falls back under home, which throws when HOME is unset or empty. processEnvironment fills in
 * HOME from the user database.
 */
#include "Platform/Files/StandardFolders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/Files/FileError.hpp"

namespace platform::StandardFolders {

namespace {

std::filesystem::path home(const Environment& env) {
  if (const auto value = env("HOME"); value && !value->empty()) return *value;
  throw FileError("find the home folder", {}, std::make_error_code(std::errc::no_such_file_or_directory));
}

std::filesystem::path base(const char* variable, const char* fallback, std::string_view folder,
                           const Environment& env) {
  if (const auto value = env(variable); value && !value->empty()) {
    const std::filesystem::path path(*value);
    // A relative base folder is invalid under the XDG rules and is ignored.
    if (path.is_absolute()) return path / folder;
  }
  // XDG_CONFIG_HOME=cfg is relative, so it gives $HOME/.config/<folder>.
  return home(env) / fallback / folder;
}

}  // namespace

std::optional<std::string> processEnvironment(const char* name) {
  if (auto value = processVariable(name)) return value;
  // Only HOME has a fallback; any other unset variable stays absent.
  if (std::string_view(name) != "HOME") return std::nullopt;
  // A user entry larger than this buffer makes getpwuid_r fail with ERANGE, and HOME is then
  // reported absent.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::filesystem::path configuration(std::string_view folder, const Environment& env) {
  return base("XDG_CONFIG_HOME", ".config", folder, env);
}

std::filesystem::path applicationSupport(std::string_view folder, const Environment& env) {
  return base("XDG_DATA_HOME", ".local/share", folder, env);
}

}  // namespace platform::StandardFolders
