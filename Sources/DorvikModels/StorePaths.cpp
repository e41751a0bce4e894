#include "DorvikModels/StorePaths.hpp"

#include <system_error>

namespace dorvik::StorePaths {

bool isSafeName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool isSafeRelativePath(std::string_view path) {
  if (path.empty()) return false;
  while (true) {
    const auto slash = path.find('/');
    if (!isSafeName(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

bool isSafeFolderName(std::string_view name) { return isSafeName(name) && !name.starts_with('.'); }

void requireSafeFolder(const CatalogModel& entry, const std::filesystem::path& location) {
  if (isSafeFolderName(entry.folder)) return;
  throw std::filesystem::filesystem_error("model folder name not allowed in the store", location,
                                          std::make_error_code(std::errc::invalid_argument));
}

}  // namespace dorvik::StorePaths
