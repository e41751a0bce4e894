#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A llama-architecture GGUF model with random weights that llama.cpp loads, tokenizes with and
// generates from in milliseconds. Its replies are gibberish, the same for the same seed.
//
// The vocabulary is a SentencePiece one: "<unk>" (0), "<s>" (1, begin), "</s>" (2, end), the
// 256 byte tokens "<0x00>".."<0xFF>" (3..258), then every prefix of "▁" + word for each word,
// so that "hello world" tokenizes to <s> "▁hello" "▁world" and any other text falls back to
// byte tokens.
struct TinyLlamaModel {
  int32_t width = 16;          // embedding length
  int32_t heads = 2;           // query heads; the head size is width / heads
  int32_t kvHeads = 1;         // key/value heads (grouped-query attention when fewer than heads)
  int32_t feedForward = 32;
  int32_t layers = 1;
  int32_t contextLength = 4096;  // the training context the file declares
  std::vector<std::string> words = {"hello", "world", "the", "cat"};
  uint32_t seed = 1;
  // Gives the model an output layer of its own in which the control tokens (unknown, begin,
  // end) score 0, so that greedy decoding never picks them and a generation always runs to
  // its token limit: random weights otherwise tend to end their turn at once.
  bool neverEnds = false;

  // Writes the file; its folder must exist. Throws std::runtime_error when it cannot.
  void write(const std::filesystem::path& file) const;

  // Every token piece, by id.
  std::vector<std::string> vocabulary() const;
  // The id of a piece of vocabulary(); throws std::out_of_range for another piece.
  int32_t tokenId(std::string_view piece) const;

  static constexpr int32_t kBeginToken = 1;
  static constexpr int32_t kEndToken = 2;
};

}  // namespace testsupport
