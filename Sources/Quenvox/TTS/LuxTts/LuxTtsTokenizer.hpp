#pragma once

// Phoneme strings to LuxTTS token identifiers through the repository's "tokens.txt": one line
// per symbol, the symbol, a TAB and a decimal identifier; "_" is the pad symbol. Identifiers
// must fit the text encoder's 32-bit input. Immutable once read; share it freely.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quenvox {

class LuxTtsTokenizer {
 public:
  // The most bytes "tokens.txt" may hold; a larger one cannot be read. It lists a few hundred
  // symbols with their ids, a few KiB.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{1} << 20;

  // Reads and parses the file. Throws LuxTtsError::tokenizerFailed ("cannot read ...",
  // "malformed tokens.txt line: ...", "duplicate token: ...", "tokens.txt has no pad token '_'").
  explicit LuxTtsTokenizer(const std::filesystem::path& tokensFile);
  // The same over the file's text.
  static LuxTtsTokenizer parse(std::string_view text);

  // One identifier per known Unicode scalar, in order; unknown scalars are dropped and named
  // in one warning per call.
  std::vector<std::int32_t> tokenIds(std::string_view phonemes) const;
  // One identifier per known token string; unknown ones are dropped silently.
  std::vector<std::int32_t> tokenIds(const std::vector<std::string>& tokens) const;

  const std::map<std::string, std::int32_t, std::less<>>& tokenToId() const { return tokenToId_; }
  std::int32_t padId() const { return padId_; }
  std::size_t vocabSize() const { return tokenToId_.size(); }

 private:
  LuxTtsTokenizer() = default;
  std::map<std::string, std::int32_t, std::less<>> tokenToId_;
  std::int32_t padId_ = 0;
};

}  // namespace quenvox
