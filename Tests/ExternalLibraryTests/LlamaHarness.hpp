#pragma once

// llama.cpp driven the way the llama text generator drives it: library logs discarded, model
// loaded with every layer requested on the GPU, a 4096-token context, greedy sampling.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct llama_model;
struct llama_context;

namespace externaltests {

struct LlamaModelDeleter {
  void operator()(llama_model* model) const;
};
struct LlamaContextDeleter {
  void operator()(llama_context* context) const;
};
using LlamaModel = std::unique_ptr<llama_model, LlamaModelDeleter>;
using LlamaContext = std::unique_ptr<llama_context, LlamaContextDeleter>;

// Silences both log callbacks and initialises the backend (once per process), then loads the
// file; null when the library refuses it.
LlamaModel loadLlamaModel(const std::filesystem::path& file);
LlamaContext newLlamaContext(llama_model* model);

// Token ids of `text`; none when the library cannot tokenize it.
std::optional<std::vector<int32_t>> tokenize(llama_model* model, std::string_view text, bool addSpecial);

struct Generation {
  std::vector<int32_t> tokens;
  std::string text;  // the tokens' pieces, joined
};
// Clears the context's memory, decodes the prompt, then samples greedily until `count` tokens
// or an end-of-generation token. Null when a decode fails.
std::optional<Generation> generateGreedily(llama_context* context, std::vector<int32_t> prompt, int count);

}  // namespace externaltests
