#pragma once

// Byte-pair encoding of terms into CTC token ids, from the BPE model of a "tokenizer.json"
// file (the vocabulary, the merge list and the added tokens; nothing else of the file is
// read). Texts are lower-cased, normalised (NFKC), spaces become the word-start marker "▁",
// and the user-perceived characters are merged pair by pair, lowest merge rank first.
// Pieces compare by canonical equivalence. Immutable once loaded.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class BpeTokenizer {
 public:
  class Error : public platform::Error {
   public:
    enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };

    static Error fileNotFound(std::filesystem::path file) { return Error(Kind::fileNotFound, file.string()); }
    static Error invalidJSON(std::string detail) { return Error(Kind::invalidJSON, std::move(detail)); }
    static Error missingField(std::string path) { return Error(Kind::missingField, std::move(path)); }
    static Error unsupportedTokenizerType(std::string type) {
      return Error(Kind::unsupportedTokenizerType, std::move(type));
    }

    Kind kind() const { return kind_; }
    // The file path, the detail, the field path or the type found.
    const std::string& payload() const { return payload_; }
    std::string localizedDescription() const override;

   private:
    Error(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
  };

  // Reads "<folder>/tokenizer.json". Throws Error for a missing file or a file of the wrong
  // shape; platform::FileError when it cannot be read and platform::JSONError when it is not
  // JSON.
  static BpeTokenizer load(const std::filesystem::path& folder);

  // One id per final symbol; unknown symbols take the "<unk>" id, or 0 without one.
  // `addSpecialTokens` has no effect (no special token is ever added).
  std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens, bool prependWordBoundary) const;

  const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
  // In file order; the position of a pair is its merge rank.
  const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
  const std::unordered_map<std::string, std::int64_t>& addedTokens() const { return addedTokens_; }

 private:
  BpeTokenizer() = default;
  // The rank of the pair, or -1.
  std::int64_t rank(const std::string& left, const std::string& right) const;
  std::int64_t idOf(const std::string& symbol) const;

  // Keys are in normalization form C, so that canonically equivalent pieces meet.
  std::unordered_map<std::string, std::int64_t> vocab_;
  std::vector<std::pair<std::string, std::string>> merges_;
  std::unordered_map<std::string, std::int64_t> addedTokens_;
  std::unordered_map<std::string, std::int64_t> ranks_;  // pair key -> first position in merges_
};

// The word-start marker U+2581 that subword vocabularies put in front of a word's first piece.
inline constexpr std::string_view wordBoundaryMarker = "\u2581";

}  // namespace quenvox
