/*
 * Keeps one Nano model set for the output capacity fixed at construction. The set is loaded lazily
 * and published under a mutex that is never held across the load. synthesize takes a snapshot of
 * the models for a fresh synthesizer and logs per-stage timing. synthesizeToFile runs synthesize,
 * encodes the samples as WAV and writes them through an atomic file replace.
 */
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "Platform/Files/AtomicFile.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioWAV.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

namespace quenvox {

namespace {

const AppLogger& nanoManagerLogger() {
  static const AppLogger instance("ChatterboxNanoManager");
  return instance;
}

}  // namespace

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                             std::optional<std::filesystem::path> directory, ChatterboxNanoConfig config)
    : outputCapacity_(outputCapacity), directory_(std::move(directory)), config_(config) {}

std::shared_ptr<const ChatterboxNanoModels> ChatterboxNanoManager::currentModels() const {
  const std::lock_guard guard(lock_);
  return models_;
}

bool ChatterboxNanoManager::isInitialized() const { return currentModels() != nullptr; }

void ChatterboxNanoManager::initialize(const DownloadProgressHandler& progressHandler) {
  // Fast path only: two concurrent calls may both pass this check and load, and the later
  // assignment below replaces the earlier set.
  if (currentModels()) return;
  auto loaded = std::make_shared<const ChatterboxNanoModels>(
      ChatterboxNanoModels::load(directory_, outputCapacity_, progressHandler, config_));
  {
    const std::lock_guard guard(lock_);
    models_ = std::move(loaded);
  }
  nanoManagerLogger().info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) + " capacity)");
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(std::string_view text, float temperature, int topK,
                                                               float topP, float repetitionPenalty, std::uint64_t seed) {
  // A load error propagates from here and leaves the manager unloaded, so the next synthesis tries
  // again.
  if (!currentModels()) initialize();
  auto models = currentModels();
  if (!models) throw ChatterboxError::processingFailed("models unavailable");

  // Moving the snapshot into the synthesizer keeps these models alive for the call even if models_
  // changes meanwhile.
  const ChatterboxNanoSynthesizer synthesizer(std::move(models));
  auto result = synthesizer.synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
  // Truncates toward zero, so 1.9999 s logs as 1999 ms.
  const auto wholeMs = [](double seconds) { return static_cast<long long>(seconds * 1000); };
  nanoManagerLogger().info(fmt::format(
      "Synthesized {:.2f}s ({} tokens): prefill {}ms, decode {:.1f}ms/token, flow {}ms, vocoder {}ms",
      static_cast<double>(result.samples.size()) / ChatterboxNanoConstants::sampleRate, result.speechTokenCount,
      wholeMs(result.prefillSeconds), result.decodeSeconds * 1000 / std::max(result.decodeSteps, 1),
      wholeMs(result.flowSeconds), wholeMs(result.vocoderSeconds)));
  return {std::move(result.samples), ChatterboxNanoConstants::sampleRate};
}

void ChatterboxNanoManager::synthesizeToFile(std::string_view text, const std::filesystem::path& output,
                                             float temperature, int topK, float topP, float repetitionPenalty,
                                             std::uint64_t seed) {
  // Synthesis runs before the file is touched, so a synthesis error leaves output as it was.
  const auto audio = synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
  const auto wav = AudioWAV::data(audio.samples, audio.sampleRate, false);
  // The encoded bytes are viewed as chars without copying and handed to AtomicFile, which replaces
  // output only when the write completes.
  platform::AtomicFile::write(output, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
}

}  // namespace quenvox
