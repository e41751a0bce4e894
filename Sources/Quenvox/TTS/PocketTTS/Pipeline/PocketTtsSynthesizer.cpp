// One-shot synthesis: the setup over the model store, then chunk by chunk a fresh cache
// conditioned on the voice and the chunk's text, and the frame loop (flow-LM step, flow
// decode, Mimi decode) until the end-of-speech window closes; the Mimi state and the
// generator run on across chunks.

#include <chrono>
#include <random>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioWAV.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Quenvox/TTS/Shared/AudioPostProcessor.hpp"

namespace quenvox::pockettts {

namespace {

using Synth = PocketTtsSynthesizer;
constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;

const AppLogger& driverLogger() {
  static const AppLogger logger("PocketTtsSynthesizer");
  return logger;
}

template <class T>
T present(const std::optional<T>& value, const char* text) {
  if (!value) throw PocketTTSError::modelNotFound(text);
  return *value;
}

std::string twoDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

std::uint64_t PocketTtsSynthesizer::resolveSeed(std::optional<std::uint64_t> seed) {
  if (seed) return *seed;
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
}

void PocketTtsSynthesizer::generateFrames(PocketTtsModelStore& store, const std::string& text,
                                          const PocketTtsVoiceData& voiceData, const SynthesisOptions& options,
                                          const FrameHandler& onFrame, const platform::CancellationToken& token) {
  driverLogger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
  const std::int64_t position = voiceCachePosition(voiceData);
  const std::int64_t maxTokens = effectiveMaxTokensPerChunk(options.maxTokensPerChunk, position);
  if (store.placement() == PocketTtsModelPlacement::aneState) {
    // The state engine keeps its cache in model state, which a session owns; one text, then done.
    const auto session = PocketTtsSession::makeStateSession(store, voiceData, options.temperature, options.seed,
                                                            options.language, maxTokens);
    const auto& frames = session->frames();
    const std::stop_callback stop(token.stopToken(), [&frames] { frames->stop(); });
    session->enqueue(text);
    session->finish();
    try {
      while (auto frame = frames->next()) onFrame(*frame);
    } catch (...) {
      frames->stop();  // a failing handler ends generation instead of waiting for it
      throw;
    }
    return;
  }
  const auto constants = store.constants();
  const auto chunks = chunkTextWithMetadata(text, constants.tokenizer, maxTokens,
                                            std::min<std::int64_t>(maxTokens, PocketTtsConstants::preferredTokensPerChunk),
                                            position, options.language);
  const auto condModel = store.condStep();
  const auto stepModel = store.flowlmStep();
  const auto flowModel = store.flowDecoder();
  const auto mimiModel = store.mimiDecoder();
  const auto condLayerKeys = present(store.condLayerKeys(), "PocketTTS cond_step layer keys not discovered");
  const auto condPrefillLayerKeys = store.condPrefillLayerKeys();
  const bool useCondPrefill = store.hasCondPrefill() && condPrefillLayerKeys.has_value();
  const auto condPrefillModel = useCondPrefill ? store.condPrefill() : condModel;
  const auto flowlmLayerKeys = present(store.flowlmLayerKeys(), "PocketTTS flowlm_step layer keys not discovered");
  const auto mimiKeys = present(store.mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
  const auto root = store.repoDir();
  auto mimiState = loadMimiInitialState(root, mimiKeys);
  const auto bosEmb = createBosEmbedding(constants.bosEmbedding);
  SeededRNG rng(resolveSeed(options.seed));
  const auto chunkCount = static_cast<std::int64_t>(chunks.size());

  for (std::int64_t chunkIndex = 0; chunkIndex < chunkCount; ++chunkIndex) {
    if (token.isCancelled()) return;
    const auto& chunk = chunks[static_cast<std::size_t>(chunkIndex)];
    const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, options.language);
    driverLogger().info("Stream chunk " + std::to_string(chunkIndex + 1) + "/" + std::to_string(chunkCount) + ": '" +
                        normalized.text + "'");
    const auto tokens = normalized.text.empty() ? std::vector<int>{} : constants.tokenizer.encode(normalized.text);
    const auto embeddings = embedTokens(tokens, constants);
    auto cache = prefillKVCache(voiceData, embeddings, constants.bosBeforeVoice, *condModel, condLayerKeys,
                                condPrefillModel.get(), condPrefillLayerKeys, useCondPrefill);
    const std::int64_t conditioned = kvCachePosition(cache);
    const std::int64_t remaining = capacity - conditioned;
    const std::int64_t maxFrames = std::min(std::max<std::int64_t>(remaining, 0), estimateMaxFrames(chunk.text));
    auto sequence = flowlmLayerKeys.vCacheKeys ? createSequenceFromLatent(constants.bosEmbedding) : createNaNSequence();
    const std::int64_t window = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    std::optional<std::int64_t> eosStep;
    for (std::int64_t step = 0; step < maxFrames; ++step) {
      if (token.isCancelled()) return;
      const auto result = runFlowLMStep(sequence, bosEmb, cache, *stepModel, flowlmLayerKeys);
      if (!eosStep && result.eosLogit > PocketTtsConstants::eosThreshold) {
        eosStep = step;
        driverLogger().info("Stream chunk " + std::to_string(chunkIndex + 1) + " EOS at step " + std::to_string(step));
      }
      if (eosStep && step >= *eosStep + window) break;
      const auto latent = flowDecode(result.transformerOut, options.temperature, *flowModel, rng);
      auto samples = runMimiDecoder(latent, mimiState, *mimiModel, mimiKeys);
      onFrame(AudioFrame{std::move(samples), step, chunkIndex, chunkCount, std::nullopt});
      sequence = createSequenceFromLatent(latent);
    }
    if (token.isCancelled()) return;
    const bool budgetFromCache = remaining >= 0 ? maxFrames == remaining : maxFrames == 0;
    if (budgetFromCache && (!eosStep || remaining < *eosStep + window)) {
      throw PocketTTSError::processingFailed(
          "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
          std::to_string(conditioned) + ", capacity " + std::to_string(capacity));
    }
  }
}

PocketTtsSynthesizer::SynthesisResult PocketTtsSynthesizer::synthesize(PocketTtsModelStore& store,
                                                                       const std::string& text,
                                                                       const std::string& voice,
                                                                       const SynthesisOptions& options,
                                                                       const platform::CancellationToken& token) {
  return synthesize(store, text, store.voiceData(voice, token), options, token);
}

PocketTtsSynthesizer::SynthesisResult PocketTtsSynthesizer::synthesize(PocketTtsModelStore& store,
                                                                       const std::string& text,
                                                                       const PocketTtsVoiceData& voiceData,
                                                                       const SynthesisOptions& options,
                                                                       const platform::CancellationToken& token) {
  driverLogger().info("PocketTTS synthesizing with custom voice: '" + text + "'");
  const auto start = std::chrono::steady_clock::now();
  SynthesisResult result;
  generateFrames(
      store, text, voiceData, options,
      [&result](const AudioFrame& frame) {
        result.samples.insert(result.samples.end(), frame.samples.begin(), frame.samples.end());
        ++result.frameCount;
      },
      token);
  // Frames cut short by a cancellation are not a result.
  if (token.isCancelled()) throw platform::CancellationError();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  driverLogger().info("Generated " + std::to_string(result.frameCount) + " frames in " + twoDecimals(elapsed) + "s");
  if (options.deEss) {
    AudioPostProcessor::applyTtsPostProcessing(result.samples, static_cast<float>(PocketTtsConstants::audioSampleRate), -3.0f, false);
  }
  result.audio = AudioWAV::data(result.samples, static_cast<double>(PocketTtsConstants::audioSampleRate), true);
  driverLogger().info("Audio duration: " +
                      twoDecimals(static_cast<double>(result.samples.size()) /
                                  static_cast<double>(PocketTtsConstants::audioSampleRate)) +
                      "s");
  return result;
}

}  // namespace quenvox::pockettts
