#pragma once

// Small "tokenizer.json" files for the tokenizer and vocabulary tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quenvoxtests {

struct TokenizerContents {
  std::vector<std::pair<std::string, std::int64_t>> vocab;
  std::vector<std::string> merges;  // "left right"
  std::vector<std::pair<std::string, std::int64_t>> addedTokens;
};

// Writes "<folder>/tokenizer.json": a BPE model with these pieces, merges and added tokens.
void writeTokenizer(const std::filesystem::path& folder, const TokenizerContents& contents);

// A tokenizer over single letters, "▁" and a few merged pieces, with "<unk>" = 0:
// ▁=1, a..z = 2..27, and merges making "▁a", "ab", "▁ab", "cd", "▁new", "york", "▁york".
TokenizerContents letterTokenizer();

}  // namespace quenvoxtests
