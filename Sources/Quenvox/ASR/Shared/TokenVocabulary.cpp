/*
 * Reads a token vocabulary from JSON. parseTokenVocabulary parses the text and hands the document
 * to tokenVocabularyFromJSON, turning either step's failure into one ASRError. An array maps each
 * position to its piece. An object maps the member names that tokenIdOfName accepts, and other
 * names are dropped silently.
 */
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "Platform/Core/JSONReading.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

namespace {

// A member name that is a decimal token id (the package's decimal integer), within the
// 32-bit range a model can emit.
std::optional<int> tokenIdOfName(std::string_view name) {
  const auto id = parseDecimalInteger(name);
  // A name outside int range is skipped just like a non-numeric one, so it neither fails the
  // document nor wraps onto another id.
  if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*id);
}

}  // namespace

std::optional<TokenVocabulary> tokenVocabularyFromJSON(const nlohmann::json& document) {
  TokenVocabulary vocabulary;
  if (document.is_array()) {
    // Positions become int ids, so an array longer than int can index is refused outright.
    if (document.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    for (std::size_t id = 0; id < document.size(); ++id) {
      if (!document[id].is_string()) return std::nullopt;
      vocabulary[static_cast<int>(id)] = document[id].get<std::string>();
    }
    return vocabulary;
  }
  if (!document.is_object()) return std::nullopt;
  for (const auto& [name, piece] : document.items()) {
    // The piece is checked before the name, so a non-string value fails the whole document even
    // under a name that would be skipped.
    if (!piece.is_string()) return std::nullopt;
    if (const auto id = tokenIdOfName(name)) vocabulary[*id] = piece.get<std::string>();
  }
  return vocabulary;
}

TokenVocabulary parseTokenVocabulary(std::string_view json) {
  const auto document = platform::JSONReading::parseIfValid(json);
  auto vocabulary = document ? tokenVocabularyFromJSON(*document) : std::nullopt;
  if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
  return std::move(*vocabulary);
}

}  // namespace quenvox
