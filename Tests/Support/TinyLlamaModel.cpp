/*
 * Builds the tiny llama vocabulary and writes it as a GGUF file: three control pieces, 256 byte
 * pieces, then word prefixes, each with a score and a SentencePiece kind, followed by the
 * hyperparameters and seeded random weights. tokenId and write both rebuild vocabulary(), so their
 * ids agree only while the fields stay the same between calls.
 */
#include "Support/TinyLlamaModel.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>

#include "Support/GgufWriter.hpp"

namespace testsupport {
namespace {

constexpr std::string_view kWordStart = "\xE2\x96\x81";  // U+2581, SentencePiece's space mark
// Three control tokens and then 256 byte tokens come first, so word pieces start at id 259.
constexpr int32_t kFirstPiece = 3 + 256;

// SentencePiece token kinds.
constexpr int32_t kNormal = 1;
constexpr int32_t kUnknown = 2;
constexpr int32_t kControl = 3;
constexpr int32_t kByte = 6;

}  // namespace

std::vector<std::string> TinyLlamaModel::vocabulary() const {
  std::vector<std::string> pieces = {"<unk>", "<s>", "</s>"};
  // Each byte piece is named by two uppercase hex digits; byte 10 becomes "<0x0A>" at id 13.
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    pieces.emplace_back(name);
  }
  // The tokenizer merges two adjacent pieces only into a piece of the vocabulary, so a word is
  // reachable only through all its prefixes.
  for (const auto& word : words) {
    std::string piece(kWordStart);
    // i runs up to word.size() inclusive: i == 0 yields the bare space mark and each later step
    // adds one letter, so "cat" gives "▁", "▁c", "▁ca" and "▁cat".
    for (std::size_t i = 0; i <= word.size(); ++i) {
      if (i > 0) piece += word[i - 1];
      // The search skips the byte pieces and any prefix already added, so the bare "▁" shared by
      // every word appears once.
      if (std::find(pieces.begin() + kFirstPiece, pieces.end(), piece) == pieces.end()) pieces.push_back(piece);
    }
  }
  return pieces;
}

int32_t TinyLlamaModel::tokenId(std::string_view piece) const {
  const auto pieces = vocabulary();
  // The id is the position in vocabulary order; with the default words "▁hello" is 264, after "▁"
  // at 259 and "▁h" through "▁hell".
  const auto it = std::find(pieces.begin(), pieces.end(), piece);
  if (it == pieces.end()) throw std::out_of_range("no token piece \"" + std::string(piece) + "\"");
  return static_cast<int32_t>(it - pieces.begin());
}

void TinyLlamaModel::write(const std::filesystem::path& file) const {
  const auto pieces = vocabulary();
  const auto vocabularySize = static_cast<int64_t>(pieces.size());
  std::vector<float> scores;
  std::vector<int32_t> kinds;
  for (int32_t id = 0; id < vocabularySize; ++id) {
    const bool special = id < 3;
    const bool byte = !special && id < kFirstPiece;
    // Longer pieces merge first.
    scores.push_back(special || byte ? 0.0f : static_cast<float>(pieces[id].size()));
    // Id 0 is unknown, ids 1 and 2 are control, 3 to 258 are bytes, and every later id is normal.
    kinds.push_back(id == 0 ? kUnknown : special ? kControl : byte ? kByte : kNormal);
  }

  GgufWriter gguf;
  gguf.setString("general.architecture", "llama");
  gguf.setString("general.name", "tiny test model");
  gguf.setUInt32("llama.context_length", contextLength);
  gguf.setUInt32("llama.embedding_length", width);
  gguf.setUInt32("llama.block_count", layers);
  gguf.setUInt32("llama.feed_forward_length", feedForward);
  gguf.setUInt32("llama.attention.head_count", heads);
  gguf.setUInt32("llama.attention.head_count_kv", kvHeads);
  gguf.setFloat32("llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf.setString("tokenizer.ggml.model", "llama");
  gguf.setStrings("tokenizer.ggml.tokens", pieces);
  gguf.setFloat32s("tokenizer.ggml.scores", scores);
  gguf.setInt32s("tokenizer.ggml.token_type", kinds);
  gguf.setUInt32("tokenizer.ggml.unknown_token_id", 0);
  gguf.setUInt32("tokenizer.ggml.bos_token_id", kBeginToken);
  gguf.setUInt32("tokenizer.ggml.eos_token_id", kEndToken);

  // A single generator seeded by `seed` fills every tensor in the order they are added, so the
  // same seed and fields give the same file.
  std::mt19937 random(seed);
  std::normal_distribution<float> weight(0.0f, 0.2f);
  const auto randomTensor = [&](const std::string& name, std::vector<int64_t> shape) {
    std::vector<float> values(static_cast<std::size_t>(std::accumulate(shape.begin(), shape.end(), int64_t{1},
                                                                       std::multiplies<>())));
    for (auto& v : values) v = weight(random);
    gguf.addTensor(name, shape, std::move(values));
  };
  // RMS-norm gains of 1: the norms pass their input on unscaled.
  const auto unitNorm = [&](const std::string& name) {
    gguf.addTensor(name, {width}, std::vector<float>(static_cast<std::size_t>(width), 1.0f));
  };

  // Keys and values span only kvHeads heads of size width / heads; the defaults give 16 / 2 * 1 =
  // 8.
  const int64_t kvWidth = static_cast<int64_t>(width / heads) * kvHeads;
  randomTensor("token_embd.weight", {width, vocabularySize});  // the output layer is tied to it...
  if (neverEnds) {
    // ...unless it has its own, here one whose rows for the three control tokens are zero.
    std::vector<float> output(static_cast<std::size_t>(width * vocabularySize));
    // Starting at 3 * width leaves the first three width-long runs zero, the rows for ids 0, 1 and
    // 2. These draws also advance the shared generator, so every later tensor differs from the
    // file written without neverEnds.
    for (std::size_t i = static_cast<std::size_t>(3 * width); i < output.size(); ++i) output[i] = weight(random);
    gguf.addTensor("output.weight", {width, vocabularySize}, std::move(output));
  }
  unitNorm("output_norm.weight");
  // Each block's tensors are named with the prefix "blk.N." for layer N.
  for (int32_t layer = 0; layer < layers; ++layer) {
    const std::string block = "blk." + std::to_string(layer) + ".";
    unitNorm(block + "attn_norm.weight");
    randomTensor(block + "attn_q.weight", {width, width});
    randomTensor(block + "attn_k.weight", {width, kvWidth});
    randomTensor(block + "attn_v.weight", {width, kvWidth});
    randomTensor(block + "attn_output.weight", {width, width});
    unitNorm(block + "ffn_norm.weight");
    randomTensor(block + "ffn_gate.weight", {width, feedForward});
    randomTensor(block + "ffn_up.weight", {width, feedForward});
    randomTensor(block + "ffn_down.weight", {feedForward, width});
  }
  gguf.write(file);
}

}  // namespace testsupport
