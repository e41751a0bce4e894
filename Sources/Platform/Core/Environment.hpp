#pragma once

// Reading environment variables through a function, so that a test can hand a layer an
// environment of its own.

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The value of an environment variable; nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
inline std::optional<std::string> processVariable(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

}  // namespace platform
