#pragma once

// Small "tokenizer.json" files for the tokenizer and vocabulary tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quenvoxtests {

struct TokenizerSpec {
  std::vector<std::pair<std::string, std::int64_t>> vocab;
  std::vector<std::string> merges;  // "left right"
  std::vector<std::pair<std::string, std::int64_t>> addedTokens;
};

// Writes "<folder>/tokenizer.json" with a BPE model of the spec.
void writeTokenizer(const std::filesystem::path& folder, const TokenizerSpec& spec);

// A tokenizer over single letters, "▁" and a few merged pieces, with "<unk>" = 0:
// ▁=1, a..z = 2..27, and merges making "▁a", "ab", "▁ab", "cd", "▁new", "york", "▁york".
TokenizerSpec letterTokenizer();

}  // namespace quenvoxtests
