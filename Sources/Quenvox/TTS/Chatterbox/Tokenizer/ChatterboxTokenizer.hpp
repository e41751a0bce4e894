#pragma once

// The multilingual Chatterbox text tokenizer: a tokenizer JSON (vocabulary, added tokens,
// merges), the "[lang]" tag and "[SPACE]" marker as added tokens, a split into word and
// punctuation runs, and byte-pair merges over Unicode scalars.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quenvox {

class ChatterboxTokenizer {
 public:
  struct AddedToken {
    std::string content;
    std::int64_t id = 0;
  };

  // The most bytes "tokenizer.json" may hold; a larger one cannot be read. The model's
  // vocabulary of some hundreds of pieces takes tens of KiB.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{16} << 20;

  // Throws ChatterboxError malformedAsset for a description it cannot use, platform::JSONError
  // for text that is not JSON, the file-system error when the file cannot be read.
  explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL);
  // The same over the file's text.
  static ChatterboxTokenizer fromJson(std::string_view json);

  // Ids of the text behind the language tag "[code]"; never fails.
  std::vector<std::int64_t> encode(std::string_view text, std::string_view languageId) const;
  // Every id must index a table of `embeddingRows` rows; throws malformedAsset otherwise.
  void validate(std::int64_t embeddingRows) const;
  // Cleans the punctuation of a request; the empty text becomes a fixed sentence.
  static std::string puncNorm(std::string_view text);
  // The steps both families share: a placeholder for empty text, the first letter upper-cased,
  // white space collapsed, `replacements` in order, trailing spaces dropped and "." appended
  // unless the text ends in one of `endings`.
  static std::string normalizedPunctuation(std::string_view text,
                                           std::span<const std::pair<std::string_view, std::string_view>> replacements,
                                           std::span<const std::string_view> endings);

  const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
  // Longest content first; equal lengths in file order.
  const std::vector<AddedToken>& addedTokens() const { return addedTokens_; }
  const std::unordered_map<std::string, std::int64_t>& mergeRank() const { return mergeRank_; }
  std::int64_t unkId() const { return unkId_; }

 private:
  ChatterboxTokenizer() = default;
  void appendBpe(std::string_view word, std::vector<std::int64_t>& ids) const;

  std::unordered_map<std::string, std::int64_t> vocab_;
  std::vector<AddedToken> addedTokens_;
  // The added tokens' contents cut into characters, in addedTokens_ order.
  std::vector<std::vector<std::string>> addedCharacters_;
  std::unordered_map<std::string, std::int64_t> mergeRank_;
  std::int64_t unkId_ = 1;
};

}  // namespace quenvox
