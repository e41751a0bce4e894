/*
 * Checks single names and relative paths segment by segment.
 */
#include "Platform/Files/SafePath.hpp"

namespace platform::SafePath {

bool isSafeName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool isSafeRelativePath(std::string_view path) {
  if (path.empty()) return false;
  while (true) {
    const auto slash = path.find('/');
    // Splitting at each slash makes "/a", "a//b" and "a/" fail on an empty segment, while "a/b"
    // passes.
    if (!isSafeName(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace platform::SafePath
