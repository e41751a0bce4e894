/*
 * Wraps std::filesystem calls in their error_code forms and turns each failure into a FileError
 * that names the operation and the path. moveItem falls back on copyItem and removeAll when a
 * rename crosses file systems. copyItem cleans up only what it created itself. exists,
 * canonicalLocation and findExecutable absorb errors instead of throwing.
 */
#include "Platform/Files/FileSystem.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

#include "Platform/Core/Environment.hpp"
#include "Platform/Files/FileError.hpp"

namespace platform::FileSystem {

bool exists(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as present. A failed
  // examination gives false.
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

bool existsFollowingLinks(const std::filesystem::path& path) {
  std::error_code error;
  const auto type = std::filesystem::status(path, error).type();
  // This is tested before the error, so a missing path is false whatever error comes with it.
  if (type == std::filesystem::file_type::not_found) return false;
  if (error) throw FileError("examine", path, error);
  return true;
}

void createDirectories(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw FileError("create the folder", folder, error);
}

void removeAll(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) throw FileError("remove", path, error);
}

void keepAside(const std::filesystem::path& file, const std::string& operation) {
  auto aside = file;
  aside += ".unreadable";
  std::error_code error;
  std::filesystem::rename(file, aside, error);
  // A failed rename matters only when the file is still there. With nothing at the path, for
  // example defaults.json already gone, it returns quietly.
  if (error && FileSystem::exists(file)) throw FileError(operation, file, error);
}

void moveItem(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::rename(from, to, error);
  if (!error) return;
  // Only a cross-device rename falls back to copying; any other failure is thrown at once.
  if (error != std::errc::cross_device_link) throw FileError("move " + from.string() + " to", to, error);
  copyItem(from, to);
  removeAll(from);
}

void copyItem(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  const std::string operation = "copy " + from.string() + " to";
  // What lies there already is not this copy's to remove after a failure.
  if (FileSystem::exists(to)) throw FileError(operation, to, std::make_error_code(std::errc::file_exists));
  std::error_code error;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    throw FileError(operation, to, error);
  }
}

std::filesystem::path canonicalLocation(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
  if (error) return path.lexically_normal();
  // lexically_normal keeps a trailing slash as an empty filename. Dropping it makes /a/b/ resolve
  // like /a/b.
  if (!absolute.has_filename()) absolute = absolute.parent_path();  // "a/b/" names "a/b"
  // Only the parent is resolved. For /tmp/link/x, with link pointing at /var/data, the result is
  // /var/data/x even when x does not exist.
  const auto folder = std::filesystem::weakly_canonical(absolute.parent_path(), error);
  return error ? absolute : folder / absolute.filename();
}

namespace {

bool isExecutableFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> findExecutable(std::string_view program, std::string_view searchPath) {
  if (program.empty()) return std::nullopt;
  // A name containing a slash is checked as given and never searched for in searchPath.
  if (program.find('/') != std::string_view::npos) {
    if (isExecutableFile(program)) return std::filesystem::path(program);
    return std::nullopt;
  }
  for (const auto folder : colonSeparated(searchPath)) {
    auto candidate = std::filesystem::path(folder) / program;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace platform::FileSystem
