#pragma once

// Key access on a JSON object, the form every user-defaults store keeps its values in.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace platform::JSONObject {

// The member under `key`, or null.
inline nlohmann::json get(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  return found == object.end() ? nlohmann::json() : *found;
}

// Sets the member under `key`; null removes it.
inline void set(nlohmann::json& object, std::string_view key, const nlohmann::json& value) {
  if (value.is_null()) {
    object.erase(std::string(key));
  } else {
    object[std::string(key)] = value;
  }
}

}  // namespace platform::JSONObject
