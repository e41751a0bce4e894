#include "Platform/Files/FileSystem.hpp"

#include <system_error>

#include "Platform/Files/FileError.hpp"

namespace platform::FileSystem {

bool exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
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

}  // namespace platform::FileSystem
