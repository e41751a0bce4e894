#pragma once

// Reading a JSON document that comes from outside (a model's metadata, a vocabulary, a
// listing): every failure of the JSON library (text that is not JSON, a number too large for
// its type, a value read as another type) becomes a JSONError, so a caller that catches the
// documented errors never meets the library's own exceptions. Every reader of an outside JSON
// file goes through these (parseIfValid for the readers that take an unreadable document as
// an absent one). Included only by .cpp files (it brings in nlohmann-json).

#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONError.hpp"

namespace platform::JSONReading {

// Parses a whole document: anything the parser refuses, "1e400" included (a number no double
// holds), fails with JSONError::dataCorrupted.
inline nlohmann::json parse(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& failure) {
    throw JSONError::dataCorrupted(failure.what());
  }
}

// The document, or nothing for text that parse() refuses: for readers to which an
// unreadable document means the same as none (settings, a bundle's information). Never throws.
inline std::optional<nlohmann::json> parseIfValid(std::string_view text) {
  auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

// Runs a reader over a parsed document and returns what it returns; a JSON library exception
// it lets out (a get<> of the wrong type, an at() of a missing key) fails with
// JSONError::dataCorrupted. The reader's own errors pass through unchanged.
template <class Read>
decltype(auto) guard(Read&& read) {
  try {
    return std::forward<Read>(read)();
  } catch (const nlohmann::json::exception& failure) {
    throw JSONError::dataCorrupted(failure.what());
  }
}

}  // namespace platform::JSONReading
