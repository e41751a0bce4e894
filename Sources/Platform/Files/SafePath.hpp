#pragma once

// Relative paths that stay inside the folder they are appended to, whoever wrote them (a
// catalogue, a server's listing, a caller).

#include <string_view>

namespace platform::SafePath {

// One file or folder name that stays where it is put: not empty, not "." or "..", no "/" or NUL.
bool isSafeName(std::string_view name);

// A relative path of safe names joined by single "/" characters.
bool isSafeRelativePath(std::string_view path);

}  // namespace platform::SafePath
