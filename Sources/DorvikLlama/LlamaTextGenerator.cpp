/*
 * Runs a llama.cpp model in three steps: load, generate and unload. load() sets up the library
 * once, loads the model while polling the stop token through the progress callback, then creates
 * one context. Any failure frees whatever part was made and clears residency. generate() tokenizes
 * the prompt segments, decodes them as one batch, then samples greedily one token at a time. It
 * stops at end of generation, at the token limit or on a stop request. unload() and the destructor
 * free the context before the model.
 */
#include "DorvikLlama/LlamaTextGenerator.hpp"

#include <llama.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "DorvikCore/InferenceThreads.hpp"
#include "DorvikCore/RewriteError.hpp"
#include "DorvikCore/TokenPiece.hpp"
#include "Platform/Host/ProcessInfo.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {
namespace {

void discardLog(enum lm_ggml_log_level, const char*, void*) {}

// Both the library and its ggml log to standard error unless told otherwise; the application
// never logs.
void setUpLibraryOnce() {
  static std::once_flag done;
  // The loggers are silenced and the backend is set up once per process, however many generators
  // load.
  std::call_once(done, [] {
    lm_ggml_log_set(discardLog, nullptr);
    llama_log_set(discardLog, nullptr);
    llama_backend_init();
  });
}

using Sampler = std::unique_ptr<llama_sampler, decltype(&llama_sampler_free)>;

}  // namespace

LlamaTextGenerator::LlamaTextGenerator(std::filesystem::path modelURL, std::optional<int> threads)
    : modelURL_(std::move(modelURL)),
      threads_(std::max(1, threads.value_or(InferenceThreads::count(platform::ProcessInfo::activeProcessorCount())))) {}

LlamaTextGenerator::~LlamaTextGenerator() { unload(); }

bool LlamaTextGenerator::continueLoading(float, void* token) {
  // Receives the address of load()'s local stop token; returning false asks the library to abort
  // the load.
  return !static_cast<const platform::CancellationToken*>(token)->isCancelled();
}

platform::CancellationToken LlamaTextGenerator::stopToken() const {
  std::lock_guard guard(stopLock_);
  return stop_.token();
}

void LlamaTextGenerator::setResident(bool resident) {
  std::lock_guard guard(stopLock_);
  resident_ = resident;
}

void LlamaTextGenerator::requestStop() {
  std::lock_guard guard(stopLock_);
  stop_.cancel();
}

bool LlamaTextGenerator::isResident() const {
  std::lock_guard guard(stopLock_);
  return resident_;
}

void LlamaTextGenerator::freeModel() noexcept {
  if (context_) llama_free(context_);
  if (model_) llama_model_free(model_);
  context_ = nullptr;
  model_ = nullptr;
}

void LlamaTextGenerator::load() {
  std::lock_guard guard(lock_);
  if (model_) return;
  // A stop requested since the last generation fails this load at once, because only generate()
  // installs a fresh source.
  auto stop = stopToken();
  if (stop.isCancelled()) throw RewriteError::modelFailed();
  setUpLibraryOnce();
  // Set before loading starts, so isResident() reports true while the load is still running.
  setResident(true);

  llama_model_params modelParams = llama_model_default_params();
  modelParams.n_gpu_layers = -1;  // every layer on the GPU; a CPU-only build keeps them in memory
  modelParams.progress_callback = &LlamaTextGenerator::continueLoading;
  // The callback gets the address of `stop`, which stays valid because the load runs within this
  // call.
  modelParams.progress_callback_user_data = &stop;
  model_ = llama_model_load_from_file(modelURL_.c_str(), modelParams);
  // The stop check also catches a request that came after the last progress callback.
  if (!model_ || stop.isCancelled()) {
    freeModel();
    setResident(false);
    throw RewriteError::modelFailed();
  }

  llama_context_params contextParams = llama_context_default_params();
  contextParams.n_ctx = contextLength;
  contextParams.n_batch = batchSize;
  contextParams.n_threads = threads_;
  contextParams.n_threads_batch = threads_;
  context_ = llama_init_from_model(model_, contextParams);
  if (!context_ || stop.isCancelled()) {
    freeModel();
    setResident(false);
    throw RewriteError::modelFailed();
  }
}

void LlamaTextGenerator::unload() noexcept {
  std::lock_guard guard(lock_);
  freeModel();
  setResident(false);
}

std::optional<std::vector<std::int32_t>> LlamaTextGenerator::tokenize(std::string_view text, const llama_vocab* vocab,
                                                                      bool addSpecial, bool parseSpecial) {
  // The library takes the byte count and the room as 32-bit counts.
  constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
  // The room passed below is the size plus 8, so the size must stay at least 8 under INT32_MAX to
  // fit in 32 bits.
  if (text.size() > static_cast<std::size_t>(int32Max - 8)) return std::nullopt;
  const auto length = static_cast<std::int32_t>(text.size());
  // A first guess of one token per byte plus eight; a shortfall is handled by the retry below.
  std::vector<llama_token> tokens(text.size() + 8);
  std::int32_t count = llama_tokenize(vocab, text.data(), length, tokens.data(), static_cast<std::int32_t>(tokens.size()),
                                      addSpecial, parseSpecial);
  // A negative count is the room the library needs.
  if (count < 0) {
    // The room it needs, negated in 64 bits: the library answers INT32_MIN when the count
    // itself overflows.
    const std::int64_t needed = -static_cast<std::int64_t>(count);
    if (needed > int32Max) return std::nullopt;
    tokens.assign(static_cast<std::size_t>(needed), 0);
    count = llama_tokenize(vocab, text.data(), length, tokens.data(), static_cast<std::int32_t>(needed), addSpecial,
                           parseSpecial);
    if (count < 0) return std::nullopt;
  }
  // std::min keeps the resize within the buffer even if the count exceeds it.
  tokens.resize(std::min(static_cast<std::size_t>(count), tokens.size()));
  return tokens;
}

std::string LlamaTextGenerator::generate(const std::vector<PromptSegment>& prompt, int maximumTokens) {
  std::lock_guard guard(lock_);
  platform::CancellationToken stop;
  {
    std::lock_guard stopGuard(stopLock_);
    // A stop requested before this point is dropped; only one requested during this generation
    // counts.
    stop_ = platform::CancellationSource();  // every generation starts unstopped
    stop = stop_.token();
  }
  // The vocabulary is asked for only when a model exists.
  const llama_vocab* vocab = model_ ? llama_model_get_vocab(model_) : nullptr;
  if (!model_ || !context_ || !vocab) throw RewriteError::modelFailed();

  // No earlier conversation remains; the context itself is kept.
  llama_memory_clear(llama_get_memory(context_), true);

  // Special tokens (the beginning of text) go before the first segment only; only markup may
  // spell the model's control tokens.
  std::vector<llama_token> tokens;
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    // Only `i == 0` adds special tokens, so a prompt of three segments still gets one
    // beginning-of-text token.
    const auto segment = tokenize(prompt[i].text, vocab, i == 0, prompt[i].isMarkup);
    if (!segment) throw RewriteError::modelFailed();
    tokens.insert(tokens.end(), segment->begin(), segment->end());
  }
  if (tokens.empty() || tokens.size() > static_cast<std::size_t>(maximumPromptTokens)) {
    throw RewriteError::inputTooLong();
  }
  const auto promptTokens = static_cast<std::int32_t>(tokens.size());

  Sampler sampler(llama_sampler_chain_init(llama_sampler_chain_default_params()), llama_sampler_free);
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

  // The whole prompt goes in one call, which fits because maximumPromptTokens is below batchSize.
  if (llama_decode(context_, llama_batch_get_one(tokens.data(), promptTokens)) != 0) {
    throw RewriteError::modelFailed();
  }
  // The prompt is decoded even when no reply is wanted, so a decode failure still throws.
  if (maximumTokens < 1) return {};

  // Example: a prompt of 4000 tokens with maximumTokens 200 gives min(96, 200) = 96 tokens at
  // most.
  const int limit = std::min(contextLength - promptTokens, maximumTokens);
  std::string bytes;
  for (int generated = 0; generated < limit; ++generated) {
    // The stop request is checked once per token; a stop discards the partial reply.
    if (stop.isCancelled()) throw RewriteError::modelFailed();
    // Index -1 samples from the logits of the last decoded token.
    llama_token token = llama_sampler_sample(sampler.get(), context_, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    const auto piece = TokenPiece::bytes(TokenPiece::initialCapacity, [&](char* buffer, std::int32_t size) {
      return llama_token_to_piece(vocab, token, buffer, size, 0, false);
    });
    // Pieces are appended as raw bytes, so a character split across two tokens is joined again
    // here.
    bytes.append(piece.begin(), piece.end());
    // Each sampled token is decoded so that the next sample sees it.
    if (llama_decode(context_, llama_batch_get_one(&token, 1)) != 0) throw RewriteError::modelFailed();
  }
  // A reply cut inside a character ends in U+FFFD rather than failing.
  return platform::UnicodeText::sanitized(bytes);
}

}  // namespace dorvik
