/*
 * Convenience calls built only on value and setValue, so every store gets them.
 */
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <nlohmann/json.hpp>

namespace platform {

void UserDefaults::removeValue(std::string_view key) { setValue(key, nullptr); }

bool UserDefaults::boolean(std::string_view key) const {
  const auto stored = value(key);
  // A stored 1 or "true" reads as false: only JSON booleans count.
  return stored.is_boolean() && stored.get<bool>();
}

void UserDefaults::setBoolean(std::string_view key, bool value) { setValue(key, value); }

}  // namespace platform
