#pragma once

// The file-system steps every module repeats, each failing with the one FileError.

#include <filesystem>

namespace platform::FileSystem {

// Something lies at the path: a file, a folder, or a link (even one that leads nowhere).
// Never throws; a path that cannot be examined counts as absent.
bool exists(const std::filesystem::path& path);

// Creates the folder with every missing parent; nothing when it exists. Throws FileError.
void createDirectories(const std::filesystem::path& folder);

// Removes the path with everything below it (a link itself, never what it leads to); nothing
// when there is nothing there. Throws FileError.
void removeAll(const std::filesystem::path& path);

}  // namespace platform::FileSystem
