/*
 * Holds the NeuTTS model set behind a mutex, loads it on first need, and turns each synthesize
 * call into one NeuTtsSynthesizer run whose stage timings it logs. Both initialize and synthesize
 * check models_ under the lock but load and synthesize outside it. The lock is therefore held only
 * while models_ is read or stored, never during a download or inference.
 */
#include "Quenvox/TTS/NeuTts/NeuTtsManager.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "Quenvox/TTS/NeuTts/NeuTtsSynthesizer.hpp"

namespace quenvox {

NeuTtsManager::NeuTtsManager(std::optional<std::filesystem::path> directory, NeuTtsConfig config)
    : directory_(std::move(directory)), config_(config) {}

bool NeuTtsManager::isInitialized() const {
  const std::lock_guard guard(lock_);
  return models_.has_value();
}

void NeuTtsManager::initialize(const DownloadProgressHandler& progressHandler) {
  // Returns at once once loaded. The load below runs without the lock, so a slow download does not
  // block isInitialized.
  if (isInitialized()) return;
  auto models = NeuTtsModels::load(directory_, progressHandler, config_);
  {
    const std::lock_guard guard(lock_);
    models_ = std::move(models);
  }
  logger_.info("NeuTTS-2E models ready");
}

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string& text, const std::string& speaker,
                                               const std::string& emotion, float temperature, int topK,
                                               std::uint64_t seed) {
  // A first synthesis with no earlier initialize loads without a progress handler.
  if (!isInitialized()) initialize();
  std::optional<NeuTtsModels> models;
  {
    const std::lock_guard guard(lock_);
    // Copies the set, meaning its shared pointers, path, config and callback, so synthesis runs
    // without holding the lock.
    models = models_;
  }
  const auto result = NeuTtsSynthesizer(*models).synthesize(text, speaker, emotion, temperature, topK, seed);
  logger_.info(fmt::format("Synthesized {:.2f}s ({} codes): prefill {}ms, decode {:.1f}ms/token, codec {}ms",
                           static_cast<double>(result.samples.size()) / NeuTtsConstants::sampleRate, result.codeCount,
                           static_cast<long long>(result.prefillSeconds * 1000),
                           result.decodeSeconds * 1000 / std::max(result.generatedTokenCount, 1),
                           static_cast<long long>(result.codecSeconds * 1000)));
  return {result.samples, NeuTtsConstants::sampleRate};
}

}  // namespace quenvox
