/*
 * Path rules for the store: name and path safety come from platform::SafePath, and folder names
 * additionally must not start with a dot.
 */
#include "DorvikModels/StorePaths.hpp"

#include <system_error>

#include "Platform/Files/FileError.hpp"
#include "Platform/Files/SafePath.hpp"

namespace dorvik::StorePaths {

bool isSafeName(std::string_view name) { return platform::SafePath::isSafeName(name); }

bool isSafeRelativePath(std::string_view path) { return platform::SafePath::isSafeRelativePath(path); }

bool isSafeFolderName(std::string_view name) { return isSafeName(name) && !name.starts_with('.'); }

void requireSafeFolder(const CatalogModel& entry, const std::filesystem::path& location) {
  if (isSafeFolderName(entry.folder)) return;
  // The error names the location that would have been used, with the invalid-argument code.
  throw platform::FileError("use the model folder", location, std::make_error_code(std::errc::invalid_argument));
}

}  // namespace dorvik::StorePaths
