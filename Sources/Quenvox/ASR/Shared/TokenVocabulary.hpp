#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenvox {

// Token id to its text piece, "▁" (U+2581) marking the start of a word.
using TokenVocabulary = std::unordered_map<int, std::string>;

// The vocabulary of a "vocab.json" document: an array of pieces (the id is the position), or
// an object from decimal ids to pieces whose other member names are skipped (as are ids beyond
// the 32-bit range; a repeated id keeps its last piece). Nothing when the top level is neither,
// or a piece is not a string.
std::optional<TokenVocabulary> tokenVocabularyFromJSON(const nlohmann::json& document);

// The vocabulary of a family's "vocab.json" text, read as above; text that is no such document
// throws ASRError::processingFailed.
TokenVocabulary parseTokenVocabulary(std::string_view json);

}  // namespace quenvox
