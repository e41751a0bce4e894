/*
 * Holds the multilingual model set behind a mutex-guarded shared pointer. initialize loads outside
 * the lock and then publishes the result, and synthesize loads on first use. synthesize then hands
 * a snapshot of the pointer to a fresh synthesizer and logs per-stage timing. Because the lock is
 * never held during a load, two threads initialising at once may both load, and the last to finish
 * replaces the other's set.
 */
#include "Quenvox/TTS/Chatterbox/ChatterboxManager.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace quenvox {

namespace {

const AppLogger& managerLogger() {
  static const AppLogger instance("ChatterboxManager");
  return instance;
}

}  // namespace

ChatterboxManager::ChatterboxManager(std::optional<std::filesystem::path> directory, ChatterboxConfig config)
    : directory_(std::move(directory)), config_(config) {}

std::shared_ptr<const ChatterboxModels> ChatterboxManager::currentModels() const {
  const std::lock_guard guard(lock_);
  return models_;
}

bool ChatterboxManager::isInitialized() const { return currentModels() != nullptr; }

void ChatterboxManager::initialize(const DownloadProgressHandler& progressHandler) {
  // A load that throws leaves models_ null, so the next call tries again.
  if (currentModels()) return;
  auto loaded = std::make_shared<const ChatterboxModels>(ChatterboxModels::load(directory_, progressHandler, config_));
  {
    const std::lock_guard guard(lock_);
    models_ = std::move(loaded);
  }
  managerLogger().info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(std::string_view text, std::string_view language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, std::uint64_t seed) {
  if (!currentModels()) initialize();
  auto models = currentModels();
  if (!models) throw ChatterboxError::processingFailed("models unavailable");

  // The synthesizer owns its own reference to the models, so they stay alive for this call even if
  // models_ is replaced meanwhile.
  const ChatterboxSynthesizer synthesizer(std::move(models));
  auto result = synthesizer.synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);
  // Truncates toward zero: 0.0127 s logs as 12 ms.
  const auto wholeMs = [](double seconds) { return static_cast<long long>(seconds * 1000); };
  managerLogger().info(fmt::format(
      "Synthesized {:.2f}s ({} tokens): prefill {}ms, decode {:.1f}ms/token, flow {}ms, vocoder {}ms",
      static_cast<double>(result.samples.size()) / ChatterboxConstants::sampleRate, result.speechTokenCount,
      wholeMs(result.prefillSeconds), result.decodeSeconds * 1000 / std::max(result.decodeSteps, 1),
      wholeMs(result.flowSeconds), wholeMs(result.vocoderSeconds)));
  return {std::move(result.samples), ChatterboxConstants::sampleRate};
}

}  // namespace quenvox
