/*
 * Wraps the llama.cpp calls the library tests need behind owning pointers and optional results.
 * loadLlamaModel silences the logs and initialises the backend once per process before any model
 * is loaded; newLlamaContext then makes a context from that model. generateGreedily clears the
 * context's memory before each run, so the same prompt always starts from the same state.
 */
#include "ExternalLibraryTests/LlamaHarness.hpp"

#include <llama.h>

#include <mutex>

namespace externaltests {
namespace {

// Drops every log message; installed for both ggml and llama so nothing reaches standard error.
void discard(enum lm_ggml_log_level, const char*, void*) {}

}  // namespace

void LlamaModelDeleter::operator()(llama_model* model) const { llama_model_free(model); }
void LlamaContextDeleter::operator()(llama_context* context) const { llama_free(context); }

LlamaModel loadLlamaModel(const std::filesystem::path& file) {
  // The once_flag is static, so the callbacks and backend are set up only on the first load, even
  // when loads happen on several threads.
  static std::once_flag initialised;
  std::call_once(initialised, [] {
    lm_ggml_log_set(discard, nullptr);
    llama_log_set(discard, nullptr);
    llama_backend_init();
  });
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = -1;
  // A refused file gives a null pointer, which the tests check with a boolean test.
  return LlamaModel(llama_model_load_from_file(file.c_str(), params));
}

LlamaContext newLlamaContext(llama_model* model) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = 4096;
  // The batch size matches the context size so a prompt of up to 4096 tokens decodes in one call.
  params.n_batch = 4096;
  // One thread: ggml's workers spin while they wait, so several decodes at once (tests run in
  // parallel) on a small machine slow each other down many times over.
  params.n_threads = 1;
  params.n_threads_batch = 1;
  return LlamaContext(llama_init_from_model(model, params));
}

std::optional<std::vector<int32_t>> tokenize(llama_model* model, std::string_view text, bool addSpecial) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  // A first guess of one token per byte plus room for special tokens; the loop grows it if that is
  // too small.
  std::vector<llama_token> tokens(text.size() + 8);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                                     static_cast<int32_t>(tokens.size()), addSpecial, false);
    if (n >= 0) {
      tokens.resize(static_cast<std::size_t>(n));
      return tokens;
    }
    // A negative result is the number of tokens needed, so the second attempt gets a buffer of
    // exactly that size. A second failure ends in std::nullopt.
    tokens.resize(static_cast<std::size_t>(-static_cast<int64_t>(n)));
  }
  return std::nullopt;
}

std::optional<Generation> generateGreedily(llama_context* context, std::vector<int32_t> prompt, int count) {
  const llama_vocab* vocab = llama_model_get_vocab(llama_get_model(context));
  // Clearing the memory lets two calls with the same prompt produce the same tokens.
  llama_memory_clear(llama_get_memory(context), true);
  std::unique_ptr<llama_sampler, decltype(&llama_sampler_free)> sampler(
      llama_sampler_chain_init(llama_sampler_chain_default_params()), llama_sampler_free);
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

  // The whole prompt goes in as one batch; a failure returns before any sampling.
  if (llama_decode(context, llama_batch_get_one(prompt.data(), static_cast<int32_t>(prompt.size()))) != 0) {
    return std::nullopt;
  }
  Generation generation;
  for (int i = 0; i < count; ++i) {
    // -1 samples from the logits of the last decoded token.
    llama_token token = llama_sampler_sample(sampler.get(), context, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    generation.tokens.push_back(token);
    char piece[256];
    const int32_t n = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
    // Only a positive length is appended; a call that writes nothing adds no text.
    if (n > 0) generation.text.append(piece, static_cast<std::size_t>(n));
    // Each sampled token is decoded before the next sample, so the next logits follow from it.
    if (llama_decode(context, llama_batch_get_one(&token, 1)) != 0) return std::nullopt;
  }
  return generation;
}

}  // namespace externaltests
