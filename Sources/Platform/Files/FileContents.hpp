#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::FileContents {

// Every byte of the regular file at `path` (links followed); nothing when there is no regular
// file there or it cannot be read to its end. Never throws for a file-system failure.
std::optional<std::string> read(const std::filesystem::path& path);

// Every byte of the regular file at `path` (links followed). Throws FileError("read") with the
// system's reason: no such file, a folder, no permission, an input/output error.
std::string readOrThrow(const std::filesystem::path& path);

}  // namespace platform::FileContents
