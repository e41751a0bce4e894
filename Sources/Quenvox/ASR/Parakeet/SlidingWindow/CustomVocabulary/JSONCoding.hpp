#pragma once

// Typed reads of JSON values for the vocabulary and model documents, failing with
// platform::JSONError that names the coding path, and the shortest text of a 32-bit float.
// Included only by .cpp files (it brings in nlohmann-json).

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/Core/JSONError.hpp"

namespace quenvox::JSONCoding {

using nlohmann::json;

inline std::string typeName(const json& value) {
  if (value.is_number_integer()) return "integer";
  return value.type_name();
}

inline std::string childPath(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

inline std::string elementPath(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

inline const json& requireObject(const json& value, const std::string& path) {
  if (!value.is_object()) throw platform::JSONError::typeMismatch(path.empty() ? "the top level" : path, "an object", typeName(value));
  return value;
}

// The value of a key, or nothing when it is absent or null.
inline const json* optionalMember(const json& object, const std::string& key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

inline const json& requiredMember(const json& object, const std::string& key, const std::string& path,
                                  const std::string& expected) {
  const auto found = object.find(key);
  if (found == object.end()) throw platform::JSONError::keyNotFound(childPath(path, key));
  if (found->is_null()) throw platform::JSONError::valueNotFound(childPath(path, key), expected);
  return *found;
}

inline std::string stringValue(const json& value, const std::string& path) {
  if (!value.is_string()) throw platform::JSONError::typeMismatch(path, "a string", typeName(value));
  return value.get<std::string>();
}

// A number that a 32-bit float holds (integers included).
inline float floatValue(const json& value, const std::string& path) {
  if (!value.is_number()) throw platform::JSONError::typeMismatch(path, "a number", typeName(value));
  const double number = value.get<double>();
  if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
    throw platform::JSONError::typeMismatch(path, "a number that fits a 32-bit float", std::to_string(number));
  }
  return static_cast<float>(number);
}

inline std::int64_t integerValue(const json& value, const std::string& path) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw platform::JSONError::typeMismatch(path, "a 64-bit integer", value.dump());
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (!value.is_number_integer()) throw platform::JSONError::typeMismatch(path, "an integer", typeName(value));
  return value.get<std::int64_t>();
}

template <class Element>
std::vector<Element> arrayValue(const json& value, const std::string& path,
                                Element (*element)(const json&, const std::string&)) {
  if (!value.is_array()) throw platform::JSONError::typeMismatch(path, "an array", typeName(value));
  std::vector<Element> result;
  result.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i].is_null()) throw platform::JSONError::valueNotFound(elementPath(path, i), "a value");
    result.push_back(element(value[i], elementPath(path, i)));
  }
  return result;
}

// A float as the JSON number of its shortest decimal text: 0.52f is written 0.52, not
// 0.5199999809265137. JSON has no infinity or not-a-number: those fail.
inline json floatJSON(float value, const std::string& path) {
  if (!std::isfinite(value)) throw platform::JSONError::typeMismatch(path, "a finite number", fmt::format("{}", value));
  return json::parse(fmt::format("{}", value));
}

}  // namespace quenvox::JSONCoding
