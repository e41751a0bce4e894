/*
 * Reads whole files through RegularFile. read is readOrThrow with every FileError turned into an
 * empty optional, so its callers cannot tell a missing file from an unreadable one.
 */
#include "Platform/Files/FileContents.hpp"

#include "Platform/Files/FileError.hpp"
#include "Platform/Files/RegularFile.hpp"

namespace platform::FileContents {

std::optional<std::string> read(const std::filesystem::path& path, std::optional<std::uintmax_t> maximumSize) {
  try {
    return readOrThrow(path, maximumSize);
  } catch (const FileError&) {
    return std::nullopt;
  }
}

std::string readOrThrow(const std::filesystem::path& path, std::optional<std::uintmax_t> maximumSize) {
  return RegularFile::open(path, maximumSize).readAll();
}

}  // namespace platform::FileContents
