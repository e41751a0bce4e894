#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/TextGenerator.hpp"
#include "Platform/Concurrency/CancellationToken.hpp"

struct llama_model;
struct llama_context;
struct llama_vocab;

namespace dorvik {

// The text generator that runs a local GGUF model through llama.cpp: loaded on request, kept
// in memory between generations (each clears only the context's memory), sampled greedily.
//
// Two locks: `lock_` serialises load, generate and unload for their whole run; `stopLock_`
// guards only the stop source and residency, so that a stop request or a residency query
// never waits for a running load or generation. Where both are held, `lock_` comes first.
class LlamaTextGenerator final : public TextGenerator {
 public:
  static constexpr std::int32_t contextLength = 4096;  // tokens
  static constexpr std::int32_t batchSize = 4096;      // tokens: a whole prompt decodes as one batch
  // A prompt leaves at least 64 tokens of the context for the reply.
  static constexpr std::int32_t maximumPromptTokens = contextLength - 64;

  // Loads nothing. `threads` is the CPU threads of a decode, by default InferenceThreads'
  // rule for this machine.
  explicit LlamaTextGenerator(std::filesystem::path modelURL, std::optional<int> threads = std::nullopt);
  // Unloads.
  ~LlamaTextGenerator() override;
  LlamaTextGenerator(const LlamaTextGenerator&) = delete;
  LlamaTextGenerator& operator=(const LlamaTextGenerator&) = delete;

  // Throws RewriteError::modelFailed when the library refuses the file or a stop was requested
  // before or during the load. Does nothing when the model is loaded.
  void load() override;
  // The reply to the segments: at most `maximumTokens` new tokens, fewer when the context
  // runs out or the model ends its turn; invalid UTF-8 comes back repaired. Throws
  // RewriteError::inputTooLong for a prompt of no tokens or more than maximumPromptTokens, and
  // RewriteError::modelFailed without a loaded model, on a failed decode or a stop request.
  std::string generate(const std::vector<PromptSegment>& prompt, int maximumTokens) override;
  void unload() noexcept override;

  // Asks a running load or generation to stop; a later load() fails too, until a generation
  // starts. Never waits for a load or generation.
  void requestStop();
  // A model is loaded or being loaded. Never waits for a load or generation.
  bool isResident() const;

  const std::filesystem::path& modelURL() const { return modelURL_; }
  int threads() const { return threads_; }

  // The token ids of `text`; nothing when the library cannot tokenize it.
  static std::optional<std::vector<std::int32_t>> tokenize(std::string_view text, const llama_vocab* vocab,
                                                           bool addSpecial, bool parseSpecial);

 private:
  static bool continueLoading(float progress, void* token);
  // The token of the current stop source: cancelled by requestStop(), replaced by a fresh one
  // when a generation starts.
  platform::CancellationToken stopToken() const;
  void setResident(bool resident);
  void freeModel() noexcept;  // under lock_

  std::filesystem::path modelURL_;
  int threads_;
  std::mutex lock_;
  llama_model* model_ = nullptr;
  llama_context* context_ = nullptr;
  mutable std::mutex stopLock_;
  platform::CancellationSource stop_;
  bool resident_ = false;
};

}  // namespace dorvik
