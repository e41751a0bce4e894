#pragma once

// A JSON value read as a whole number of 64 bits, for the readers of outside documents (ids,
// sizes and offsets that are checked before they size anything). Included only by .cpp files
// (it brings in nlohmann-json).

#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace platform::JSONReading {

// The integer `value` holds within the signed 64-bit range; nothing for anything else (a
// fraction, a text, a boolean, an unsigned number beyond that range).
inline std::optional<std::int64_t> integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace platform::JSONReading
