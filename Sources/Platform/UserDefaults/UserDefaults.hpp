#pragma once

// The user's small settings: JSON values under text keys ("preferences",
// "accessibilityPrompted"). Main thread. Callers of value() and setValue() include
// <nlohmann/json.hpp>.

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace platform {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  // The value under `key`; null when there is none.
  virtual nlohmann::json value(std::string_view key) const = 0;
  // Stores `value` under `key`; null removes the key. Throws (FileError for a store kept in a
  // file) when the value cannot be kept; the store then holds what it held before.
  virtual void setValue(std::string_view key, const nlohmann::json& value) = 0;

  void removeValue(std::string_view key);
  // True only for a stored boolean true; absent keys and other values read as false.
  bool boolean(std::string_view key) const;
  void setBoolean(std::string_view key, bool value);
};

}  // namespace platform
