#pragma once

// The token-id to text vocabulary of the transducer recognisers, read once from a JSON file
// whose top level is an object of decimal token ids to SentencePiece pieces:
//
//   {"0": "\u2581hello", "1": "\u2581world", "2": "!"}
//
// A piece that begins a word carries the mark "▁" (U+2581). Immutable once made, so one
// tokenizer may be shared between threads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quenvox {

class Tokenizer {
 public:
  // Throws platform::FileError when the file cannot be read, platform::JSONError when it is
  // not JSON or its top level is not an object of text values. Keys that are not decimal
  // integers (an optional sign, then digits, within 64 bits) are skipped.
  explicit Tokenizer(const std::filesystem::path& vocabPath);

  // The pieces of the ids joined in order (ids without a piece are skipped), every "▁" made
  // a space, spaces and tabs trimmed at both ends (line breaks stay).
  std::string decode(const std::vector<std::int64_t>& ids) const;
  // The piece of an id as stored, mark kept; nothing for an id without an entry.
  std::optional<std::string> piece(std::int64_t id) const;
  std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }
  // A copy of the id table.
  std::unordered_map<std::int64_t, std::string> vocabulary() const { return idToToken_; }
  // The file's object exactly as read.
  const std::map<std::string, std::string>& vocab() const { return vocab_; }

  // The decimal id a key names, under the rules above.
  static std::optional<std::int64_t> parseId(const std::string& key);

 private:
  std::map<std::string, std::string> vocab_;
  std::unordered_map<std::int64_t, std::string> idToToken_;
};

}  // namespace quenvox
