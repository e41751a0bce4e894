#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenvox {

// Token id to its text piece, "▁" (U+2581) marking the start of a word.
using TokenVocabulary = std::unordered_map<int, std::string>;

// The most bytes a speech model's vocabulary file ("vocab.json", or a "tokenizer.json" with its
// merges) may hold; a larger one cannot be read. The largest of these list some tens of
// thousands of pieces in one or two MB: 16 MiB is far above them, yet keeps a damaged or
// hostile file from taking memory without end.
inline constexpr std::uintmax_t tokenVocabularyFileMaxBytes = std::uintmax_t{16} << 20;

// The vocabulary of a "vocab.json" document: an array of pieces (the id is the position), or
// an object from decimal ids to pieces whose other member names are skipped (as are ids beyond
// the 32-bit range; a repeated id keeps its last piece). Nothing when the top level is neither,
// or a piece is not a string.
std::optional<TokenVocabulary> tokenVocabularyFromJSON(const nlohmann::json& document);

// The vocabulary of a family's "vocab.json" text, read as above; text that is no such document
// throws ASRError::processingFailed.
TokenVocabulary parseTokenVocabulary(std::string_view json);

}  // namespace quenvox
