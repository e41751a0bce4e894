#pragma once

// The file-system steps every module repeats, each failing with the one FileError.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::FileSystem {

// Something lies at the path: a file, a folder, or a link (even one that leads nowhere).
// Never throws; a path that cannot be examined counts as absent.
bool exists(const std::filesystem::path& path);

// Something lies at the path, links followed: false when nothing does, a link that leads
// nowhere included. Throws FileError("examine", path, reason) when that cannot be told: a loop
// of links, a folder on the way that may not be searched, a name too long. For readers that
// must not take such a path for a missing file.
bool existsFollowingLinks(const std::filesystem::path& path);

// Creates the folder with every missing parent; nothing when it exists. Throws FileError.
void createDirectories(const std::filesystem::path& folder);

// Removes the path with everything below it (a link itself, never what it leads to); nothing
// when there is nothing there. Throws FileError.
void removeAll(const std::filesystem::path& path);

// Moves a file or folder to `to`, whose parent must exist and where nothing should lie (the
// system's rename replaces a file or an empty folder there). Across file systems it copies
// (as copyItem) and then removes the source; a failed copy leaves the source and removes what
// was copied. Throws FileError.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves what lies at `file` aside, to the same name with ".unreadable" appended (replacing an
// earlier one there), so that a file that could not be read is not written over and nothing
// of it is lost. Nothing when nothing lies there. Throws FileError(operation) when it stays.
void keepAside(const std::filesystem::path& file, const std::string& operation);

// Copies a file or a folder with everything below it to `to`, whose parent must exist and
// where nothing may lie yet. Symbolic links, `from` itself included, are copied as links and
// never followed: a link to a parent folder or to the root stays that link instead of
// copying what it leads to. A failed copy removes what it copied. Throws FileError.
void copyItem(const std::filesystem::path& from, const std::filesystem::path& to);

// One spelling for one place, to key work on it by: the path made absolute, "." and ".."
// applied, and every symbolic link among its folders resolved as far as they exist; the last
// component stays as written (the file may not exist yet). Never throws: folders that cannot
// be examined stay as written.
std::filesystem::path canonicalLocation(const std::filesystem::path& path);

// The executable file that `program` names, as a shell finds it: the path itself when it
// names a folder, else the first executable of that name in the folders of `searchPath` (a
// PATH value); nothing when there is none. Never throws.
std::optional<std::filesystem::path> findExecutable(std::string_view program, std::string_view searchPath);

}  // namespace platform::FileSystem
