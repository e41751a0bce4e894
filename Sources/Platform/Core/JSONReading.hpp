#pragma once

// Reading a JSON document that comes from outside (a model's metadata, a vocabulary, a
// listing): every failure of the JSON library (text that is not JSON, a number too large for
// its type, a value read as another type) and a document nested too deep become a JSONError,
// so a caller that catches the documented errors never meets the library's own exceptions.
// Every reader of an outside JSON file goes through these (parseIfValid for the readers that
// take an unreadable document as an absent one). Included only by .cpp files (it brings in
// nlohmann-json).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONError.hpp"

namespace platform::JSONReading {

// The deepest nesting of arrays and objects a document may have: far beyond any real file, and
// shallow enough that whatever walks a document (copying, comparing or writing it back, each
// one stack frame per level) has stack to spare.
inline constexpr std::size_t maxNestingDepth = 256;

// The offset of the bracket that opens a level past maxNestingDepth, if there is one. A flat
// scan of the raw text, so a hostile document is refused before the parser builds anything
// from it; brackets inside strings do not nest. Exact for JSON; other text the parser refuses.
inline std::optional<std::size_t> firstTooDeep(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (c == '\\') {
        ++at;  // the escaped character, a quote included, ends nothing
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxNestingDepth) return at;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// Parses a whole document, or throws what `refuse` makes of the reason it cannot: for readers
// that report an unreadable document with an error of their own. `refuse` takes the reason
// (where the parser stopped, or where the nesting went too deep) and returns the error.
template <class Refuse>
nlohmann::json parse(std::string_view text, Refuse&& refuse) {
  if (const auto at = firstTooDeep(text)) {
    throw refuse("arrays and objects nest deeper than " + std::to_string(maxNestingDepth) + " levels at byte " +
                 std::to_string(*at));
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& failure) {
    throw refuse(std::string(failure.what()));
  }
}

// Parses a whole document: anything the parser refuses, "1e400" included (a number no double
// holds), and a document nested deeper than maxNestingDepth fail with JSONError::dataCorrupted.
inline nlohmann::json parse(std::string_view text) {
  return parse(text, [](std::string reason) { return JSONError::dataCorrupted(std::move(reason)); });
}

// The document, or nothing for text that parse() refuses: for readers to which an
// unreadable document means the same as none (settings, a bundle's information). Never throws.
inline std::optional<nlohmann::json> parseIfValid(std::string_view text) {
  if (firstTooDeep(text)) return std::nullopt;
  auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

// Feeds a whole document to `events` (an nlohmann::json_sax) instead of building it: for readers
// that keep a little of a large document. False for text that parse() refuses, once `events`
// has seen what came before the fault (nothing for a document nested too deep); what `events`
// throws passes through.
template <class Events>
bool parseEvents(std::string_view text, Events& events) {
  return !firstTooDeep(text) && nlohmann::json::sax_parse(text, &events);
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
