#pragma once

// The byte-level byte-pair tokenizer of the NeuTTS language model, read from "tokenizer.json".

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {
class Regex;
}

namespace quenvox {

class NeuTtsBpeTokenizer {
 public:
  // The split pattern used when the file names none.
  static constexpr std::string_view defaultSplitPattern =
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

  // The most bytes "tokenizer.json" may hold; a larger one cannot be read. A language model's
  // vocabulary with its merges and the speech codes added to it comes to some tens of MB.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{64} << 20;

  // Throws NeuTtsTokenizerError for malformed JSON, a root that is no object, a missing
  // "model.vocab" or "model.merges", or a split pattern that does not compile; the file
  // system's error when the file cannot be read. Ids outside 0...2^31-1 are skipped.
  explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);
  static NeuTtsBpeTokenizer fromJson(std::string_view json);
  ~NeuTtsBpeTokenizer();
  NeuTtsBpeTokenizer(NeuTtsBpeTokenizer&&) noexcept;

  // Never fails; special tokens written in the text are encoded as ordinary characters.
  std::vector<std::int32_t> encode(std::string_view text) const;
  // "added_tokens" first, then the vocabulary.
  std::optional<std::int32_t> tokenId(std::string_view token) const;

  // GPT-2 style: printable bytes map to themselves, the other 68 to U+0100 onwards.
  static const std::array<std::string, 256>& bytesToUnicode();

 private:
  NeuTtsBpeTokenizer() = default;
  void parse(std::string_view json);
  std::vector<std::string> bpe(std::vector<std::string> symbols) const;

  std::unordered_map<std::string, std::int32_t> vocab_;
  std::unordered_map<std::string, std::int32_t> addedTokens_;
  std::unordered_map<std::string, std::int64_t> mergeRank_;
  std::unique_ptr<platform::Regex> splitRegex_;
};

}  // namespace quenvox
