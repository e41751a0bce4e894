#pragma once

// The user's folders for an application's files, after the XDG base directory rules:
// settings under the configuration folder, data (the application support folder: vocabulary,
// models) under the data folder, each in a folder named by the caller.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Environment.hpp"

namespace platform::StandardFolders {

using platform::Environment;
// The process's own environment (and, for a missing HOME, the user database).
std::optional<std::string> processEnvironment(const char* name);

// $XDG_CONFIG_HOME/<folder>, or ~/.config/<folder> when the variable is unset, empty or
// not an absolute path. Throws FileError when there is no home folder to fall back to.
std::filesystem::path configuration(std::string_view folder, const Environment& env = processEnvironment);

// $XDG_DATA_HOME/<folder>, or ~/.local/share/<folder>, by the same rules.
std::filesystem::path applicationSupport(std::string_view folder, const Environment& env = processEnvironment);

}  // namespace platform::StandardFolders
