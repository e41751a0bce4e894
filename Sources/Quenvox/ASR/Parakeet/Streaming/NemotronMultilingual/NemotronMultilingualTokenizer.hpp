#pragma once

// The vocabulary of the multilingual Nemotron exports: the shared transducer vocabulary, and
// the ids of the language-tag tokens, whose pieces are a language code between "<" and ">"
// ("<en>", "<de>"). Tags are left out of the display text; the first one gives the detected
// language. Immutable once made, so several managers may read one tokenizer at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualDecoded.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"

namespace quenvox {

class NemotronMultilingualTokenizer {
 public:
  // Reads the vocabulary with Tokenizer(vocabPath) and throws its errors unchanged.
  NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);

  // The pieces of the ids that are not tags, joined, every "▁" a space, spaces and tabs
  // trimmed, runs of spaces made one; ids without a piece add nothing. The first tag that has
  // a piece gives the language.
  NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
  // The piece of any id (tags included) as stored; nothing for an id the vocabulary lacks.
  std::optional<std::string> rawToken(std::int64_t id) const { return base_.rawToken(id); }
  // The tag whose piece is exactly "<" + code + ">" (no case folding); the smallest such id
  // when several share the piece.
  std::optional<std::int64_t> langTagTokenId(std::string_view language) const;

  const Tokenizer& base() const { return base_; }
  const std::set<std::int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

  // "<en>" gives "en" and "<>" the empty text; a text of fewer than two characters, or one
  // not enclosed in "<" and ">", comes back unchanged.
  static std::string stripAngleBrackets(std::string_view text);

 private:
  Tokenizer base_;
  std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace quenvox
