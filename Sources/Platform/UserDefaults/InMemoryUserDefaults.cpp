/*
 * Keeps settings in one JSON object owned by the store and reads and writes it through JSONObject,
 * so nothing outlives the object.
 */
#include "Platform/UserDefaults/InMemoryUserDefaults.hpp"

#include <nlohmann/json.hpp>

#include "Platform/UserDefaults/JSONObject.hpp"

namespace platform {

InMemoryUserDefaults::InMemoryUserDefaults() : values_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}
InMemoryUserDefaults::~InMemoryUserDefaults() = default;

nlohmann::json InMemoryUserDefaults::value(std::string_view key) const { return JSONObject::get(*values_, key); }

void InMemoryUserDefaults::setValue(std::string_view key, const nlohmann::json& value) {
  // Nothing here can fail on storage, so no rollback is needed; a null value erases the key.
  JSONObject::set(*values_, key, value);
}

}  // namespace platform
