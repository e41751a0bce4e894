/*
 * Every typed reader goes through required first, so an absent key and a key set to null fail with
 * different errors. Each mismatch names the key in quotes, and array elements are named like
 * "rho128"[3]. The kind of the JSON value is checked before it is converted, and the float readers
 * also refuse finite values too large for a float.
 */
#pragma once

// Reading the diarization records' JSON objects: required keys of the expected kind, each
// failure a platform::JSONError naming the key. Included only by .cpp files.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONError.hpp"

namespace quenvox::diarizer::json {

// Returns the document itself unchanged; what only labels the error when it is not an object.
inline const nlohmann::json& requiredObject(const nlohmann::json& document, const std::string& what) {
  if (!document.is_object()) throw platform::JSONError::typeMismatch(what, "an object", document.type_name());
  return document;
}

inline const nlohmann::json& required(const nlohmann::json& object, const std::string& key) {
  const auto found = object.find(key);
  if (found == object.end()) throw platform::JSONError::keyNotFound("\"" + key + "\"");
  // A present null is reported as a missing value, not as a type mismatch.
  if (found->is_null()) throw platform::JSONError::valueNotFound("\"" + key + "\"", "a value");
  return *found;
}

inline double number(const nlohmann::json& object, const std::string& key) {
  const auto& value = required(object, key);
  // Any JSON number passes, integer or not, and integers come back converted to double.
  if (!value.is_number()) throw platform::JSONError::typeMismatch("\"" + key + "\"", "a number", value.type_name());
  return value.get<double>();
}

// A number stored as a 32-bit float: one beyond its range is refused rather than made infinite.
inline float floatNumber(const nlohmann::json& object, const std::string& key) {
  const double value = number(object, key);
  // Only finite values are range-checked: 1e39 is refused, while 3e38 narrows to the nearest
  // float.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
    throw platform::JSONError::typeMismatch("\"" + key + "\"", "a 32-bit float", "a number out of its range");
  }
  return static_cast<float>(value);
}

inline std::int64_t integer(const nlohmann::json& object, const std::string& key) {
  const auto& value = required(object, key);
  // A floating-point value such as 3.0 is refused, and so is an unsigned one above INT64_MAX, such
  // as 2^63, rather than wrapping to a negative number.
  if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
    throw platform::JSONError::typeMismatch("\"" + key + "\"", "a 64-bit integer", value.type_name());
  }
  return value.get<std::int64_t>();
}

inline std::string text(const nlohmann::json& object, const std::string& key) {
  const auto& value = required(object, key);
  if (!value.is_string()) throw platform::JSONError::typeMismatch("\"" + key + "\"", "a string", value.type_name());
  return value.get<std::string>();
}

inline bool boolean(const nlohmann::json& object, const std::string& key) {
  const auto& value = required(object, key);
  if (!value.is_boolean()) throw platform::JSONError::typeMismatch("\"" + key + "\"", "a boolean", value.type_name());
  return value.get<bool>();
}

template <class Number>
std::vector<Number> numbers(const nlohmann::json& object, const std::string& key) {
  const auto& value = required(object, key);
  if (!value.is_array()) throw platform::JSONError::typeMismatch("\"" + key + "\"", "an array", value.type_name());
  std::vector<Number> result;
  // Elements are checked one by one, so the reported index is that of the first bad element.
  result.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto& element = value[i];
    const std::string path = "\"" + key + "\"[" + std::to_string(i) + "]";
    if (!element.is_number()) throw platform::JSONError::typeMismatch(path, "a number", element.type_name());
    const double read = element.get<double>();
    // The range check applies only when reading floats; double lists take any number.
    if constexpr (std::is_same_v<Number, float>) {
      if (std::isfinite(read) && std::fabs(read) > std::numeric_limits<float>::max()) {
        throw platform::JSONError::typeMismatch(path, "a 32-bit float", "a number out of its range");
      }
    }
    result.push_back(static_cast<Number>(read));
  }
  return result;
}

}  // namespace quenvox::diarizer::json
