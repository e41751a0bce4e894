#pragma once

// Reading environment variables through a function, so that a test can hand a layer an
// environment of its own.

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The value of an environment variable; nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
inline std::optional<std::string> processVariable(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

// The entries of a list as the environment writes them ("a:b:c": PATH, LANGUAGE,
// XDG_CURRENT_DESKTOP), in order; empty entries are left out.
inline std::vector<std::string_view> colonSeparated(std::string_view list) {
  std::vector<std::string_view> entries;
  while (!list.empty()) {
    const auto colon = list.find(':');
    if (colon != 0) entries.push_back(list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  return entries;
}

}  // namespace platform
