#pragma once

// The Nano family's byte-level BPE tokenizer: added tokens are cut out of the text first, the
// rest is split by a fixed pattern, each piece's UTF-8 bytes are mapped to printable symbols,
// merged by ranked merges (lowest rank first, leftmost on ties) and looked up in the
// vocabulary; pieces outside it are dropped. Immutable once built.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Text/Regex.hpp"

namespace quenvox {

class ChatterboxNanoTokenizer {
 public:
  // The most bytes each of the files may hold; a larger one cannot be read. A byte-level BPE
  // vocabulary of some 50,000 pieces and its merges take a few MB.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{64} << 20;

  // "vocab.json", "merges.txt" and "added_tokens.json" of the model's tokenizer folder.
  ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                          const std::filesystem::path& addedTokensURL);
  // The same from the files' contents; the names appear in error messages.
  static ChatterboxNanoTokenizer fromContents(std::string_view vocabJson, std::string_view merges,
                                              std::string_view addedTokensJson,
                                              std::string_view vocabName = "vocab.json",
                                              std::string_view addedTokensName = "added_tokens.json");

  std::vector<std::int64_t> encode(std::string_view text) const;
  // Every id must index a table of `embeddingRows` rows.
  void validate(std::int64_t embeddingRows) const;

  static std::string puncNorm(std::string_view text);
  // The byte-to-symbol table of byte-level BPE: printable bytes keep their code point, the 68
  // others take 256, 257, ... in ascending order.
  static const std::vector<std::string>& bytesToUnicode();

 private:
  struct AddedToken {
    std::string content;
    std::vector<std::string> characters;
    std::int64_t id = 0;
  };
  ChatterboxNanoTokenizer() = default;
  std::vector<std::string> bpe(std::vector<std::string> symbols) const;

  std::unordered_map<std::string, std::int64_t> vocab_;
  std::vector<AddedToken> addedTokens_;  // longest first
  std::unordered_map<std::string, std::int64_t> mergeRank_;
};

}  // namespace quenvox
