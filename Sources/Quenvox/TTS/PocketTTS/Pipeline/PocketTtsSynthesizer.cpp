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
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Quenvox/TTS/Shared/AudioPostProcessor.hpp"

namespace quenvox::pockettts {

namespace {

using Synth = PocketTtsSynthesizer;
// Total KV cache positions available per chunk; conditioning and generated frames both consume
// them.
constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;

const AppLogger& driverLogger() {
  static const AppLogger logger("PocketTtsSynthesizer");
  return logger;
}

// Turns a store lookup that found nothing into a modelNotFound error carrying the given message.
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

// An explicit seed makes runs repeatable. Otherwise two random_device draws are combined, the
// first shifted up by 32 bits and XORed with the second.
std::uint64_t PocketTtsSynthesizer::resolveSeed(std::optional<std::uint64_t> seed) {
  if (seed) return *seed;
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
}

// What one synthesis holds after its setup: its own references to the store's models, keys and
// constants, so generation never goes back to the store.
struct PocketTtsSynthesizer::Generation {
  // Set only when the store uses the aneState placement; run then takes the session path and none
  // of the cache fields below are used.
  std::shared_ptr<PocketTtsSession> stateSession;  // the ane-state road; the rest stays empty then
  std::string text;
  std::optional<PocketTtsConstantsBundle> constants;
  PocketTtsVoiceData voiceData;
  std::vector<TextChunk> chunks;
  std::shared_ptr<platform::MLModel> condModel, condPrefillModel, stepModel, flowModel, mimiModel;
  bool useCondPrefill = false;
  std::optional<PocketTtsLayerKeys> condLayerKeys, condPrefillLayerKeys, flowlmLayerKeys;
  std::optional<PocketTtsMimiKeys> mimiKeys;
  MimiState mimiState;
  Array bosEmb;
  SeededRNG rng{0};
  float temperature = 0;
  PocketTtsLanguage language = PocketTtsLanguage::english;
};

// Resolves everything generation needs up front, so a missing model or key throws here, before any
// frame is produced.
std::shared_ptr<PocketTtsSynthesizer::Generation> PocketTtsSynthesizer::prepare(PocketTtsModelStore& store,
                                                                               const std::string& text,
                                                                               const PocketTtsVoiceData& voiceData,
                                                                               const SynthesisOptions& options) {
  driverLogger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
  const std::int64_t position = voiceCachePosition(voiceData);
  // The per-chunk token limit depends on the voice's cache position, because voice and text share
  // one cache.
  const std::int64_t maxTokens = effectiveMaxTokensPerChunk(options.maxTokensPerChunk, position);
  auto g = std::make_shared<Generation>();
  g->text = text;
  // The state path returns after storing only the text and session; chunking and seeding are left
  // to the session.
  if (store.placement() == PocketTtsModelPlacement::aneState) {
    // The state engine keeps its cache in model state, which a session owns.
    g->stateSession = PocketTtsSession::makeStateSession(store, voiceData, options.temperature, options.seed,
                                                         options.language, maxTokens);
    return g;
  }
  g->constants = store.constants();
  g->voiceData = voiceData;
  // Chunks target the smaller of maxTokens and preferredTokensPerChunk, while maxTokens is the
  // hard limit.
  g->chunks = chunkTextWithMetadata(text, g->constants->tokenizer, maxTokens,
                                    std::min<std::int64_t>(maxTokens, PocketTtsConstants::preferredTokensPerChunk),
                                    position, options.language);
  g->condModel = store.condStep();
  g->stepModel = store.flowlmStep();
  g->flowModel = store.flowDecoder();
  g->mimiModel = store.mimiDecoder();
  g->condLayerKeys = present(store.condLayerKeys(), "PocketTTS cond_step layer keys not discovered");
  g->condPrefillLayerKeys = store.condPrefillLayerKeys();
  // The prefill model is used only when the store has one and its layer keys were found.
  g->useCondPrefill = store.hasCondPrefill() && g->condPrefillLayerKeys.has_value();
  // Without prefill, the single-step conditioning model also fills the condPrefillModel slot.
  g->condPrefillModel = g->useCondPrefill ? store.condPrefill() : g->condModel;
  g->flowlmLayerKeys = present(store.flowlmLayerKeys(), "PocketTTS flowlm_step layer keys not discovered");
  g->mimiKeys = present(store.mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
  // The Mimi state is loaded once here and carried across every chunk, so audio continues without
  // a decoder reset at chunk boundaries.
  g->mimiState = loadMimiInitialState(store.repoDir(), *g->mimiKeys);
  g->bosEmb = createBosEmbedding(g->constants->bosEmbedding);
  g->rng = SeededRNG(resolveSeed(options.seed));
  g->temperature = options.temperature;
  g->language = options.language;
  return g;
}

// Emits frames through onFrame until the text is done, the token is cancelled, or an error is
// thrown.
void PocketTtsSynthesizer::run(Generation& g, const FrameHandler& onFrame, const platform::CancellationToken& token) {
  if (g.stateSession) {
    const auto& frames = g.stateSession->frames();
    // Cancelling the token stops the session's frame stream, so the drain loop below ends instead
    // of waiting.
    const std::stop_callback stop(token.stopToken(), [&frames] { frames->stop(); });
    g.stateSession->enqueue(g.text);
    // Closing the queue right after the single text lets the stream end once that text is spoken.
    g.stateSession->finish();
    try {
      while (auto frame = frames->next()) onFrame(*frame);
    } catch (...) {
      frames->stop();  // a failing handler ends generation instead of waiting for it
      throw;
    }
    return;
  }
  const auto& constants = *g.constants;
  const auto chunkCount = static_cast<std::int64_t>(g.chunks.size());
  for (std::int64_t chunkIndex = 0; chunkIndex < chunkCount; ++chunkIndex) {
    if (token.isCancelled()) return;
    const auto& chunk = g.chunks[static_cast<std::size_t>(chunkIndex)];
    const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, g.language);
    driverLogger().info("Stream chunk " + std::to_string(chunkIndex + 1) + "/" + std::to_string(chunkCount) + ": '" +
                        normalized.text + "'");
    // Empty normalized text gives no tokens, so the chunk is conditioned on the voice alone.
    const auto tokens = normalized.text.empty() ? std::vector<int>{} : constants.tokenizer.encode(normalized.text);
    const auto embeddings = embedTokens(tokens, constants);
    // Each chunk gets a fresh cache built from the voice and this chunk's embeddings; nothing in
    // the cache carries over from the previous chunk.
    auto cache = prefillKVCache(g.voiceData, embeddings, constants.bosBeforeVoice, *g.condModel, *g.condLayerKeys,
                                g.condPrefillModel.get(), g.condPrefillLayerKeys, g.useCondPrefill);
    const std::int64_t conditioned = kvCachePosition(cache);
    const std::int64_t remaining = capacity - conditioned;
    // The frame budget is the smaller of the free cache and the text's estimate. For example,
    // conditioning ending 100 short of capacity with an estimate of 250 gives 100 frames.
    const std::int64_t maxFrames = std::min(std::max<std::int64_t>(remaining, 0), estimateMaxFrames(chunk.text));
    // The first step is fed the BOS latent when the step model has v-cache keys, and a NaN
    // sequence otherwise.
    auto sequence =
        g.flowlmLayerKeys->vCacheKeys ? createSequenceFromLatent(constants.bosEmbedding) : createNaNSequence();
    const std::int64_t window = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    std::optional<std::int64_t> eosStep;
    for (std::int64_t step = 0; step < maxFrames; ++step) {
      if (token.isCancelled()) return;
      const auto result = runFlowLMStep(sequence, g.bosEmb, cache, *g.stepModel, *g.flowlmLayerKeys);
      // Only the first step above the threshold is recorded; later logits do not move it.
      if (!eosStep && result.eosLogit > PocketTtsConstants::eosThreshold) {
        eosStep = step;
        driverLogger().info("Stream chunk " + std::to_string(chunkIndex + 1) + " EOS at step " + std::to_string(step));
      }
      // Frames keep coming for `window` steps starting at the EOS step. With EOS at step 40 and a
      // window of 3, steps 40 to 42 are emitted and the loop breaks at 43.
      if (eosStep && step >= *eosStep + window) break;
      const auto latent = flowDecode(result.transformerOut, g.temperature, *g.flowModel, g.rng);
      auto samples = runMimiDecoder(latent, g.mimiState, *g.mimiModel, *g.mimiKeys);
      onFrame(AudioFrame{std::move(samples), step, chunkIndex, chunkCount, std::nullopt});
      // Each decoded latent becomes the next step's input, so the chunk is generated
      // autoregressively.
      sequence = createSequenceFromLatent(latent);
    }
    // A cancelled run returns here without the exhaustion check, so a short chunk is not reported
    // as an error.
    if (token.isCancelled()) return;
    // The chunk counts as cache-limited when the budget came from the free cache, or was 0 because
    // conditioning overran capacity. With 100 free and an estimate of 80, the budget of 80 is not
    // cache-limited.
    const bool budgetFromCache = remaining >= 0 ? maxFrames == remaining : maxFrames == 0;
    // A cache-limited chunk throws unless EOS was seen and its full window fit: with 100 free, EOS
    // at 40 and a window of 10, 100 ≥ 50 passes; without EOS it throws.
    if (budgetFromCache && (!eosStep || remaining < *eosStep + window)) {
      throw PocketTTSError::processingFailed(
          "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
          std::to_string(conditioned) + ", capacity " + std::to_string(capacity));
    }
  }
}

void PocketTtsSynthesizer::generateFrames(PocketTtsModelStore& store, const std::string& text,
                                          const PocketTtsVoiceData& voiceData, const SynthesisOptions& options,
                                          const FrameHandler& onFrame, const platform::CancellationToken& token) {
  // Setup and generation both run on the caller's thread.
  run(*prepare(store, text, voiceData, options), onFrame, token);
}

std::shared_ptr<PocketTtsFrameStream> PocketTtsSynthesizer::synthesizeStreaming(PocketTtsModelStore& store,
                                                                               const std::string& text,
                                                                               const std::string& voice,
                                                                               const SynthesisOptions& options) {
  // Looks up the named voice's data in the store, then takes the voice-data path.
  return synthesizeStreaming(store, text, store.voiceData(voice), options);
}

std::shared_ptr<PocketTtsFrameStream> PocketTtsSynthesizer::synthesizeStreaming(PocketTtsModelStore& store,
                                                                               const std::string& text,
                                                                               const PocketTtsVoiceData& voiceData,
                                                                               const SynthesisOptions& options) {
  // Preparation runs before the producer starts, so setup errors are thrown to this caller instead
  // of travelling through the stream.
  auto generation = prepare(store, text, voiceData, options);
  auto stream = std::make_shared<PocketTtsFrameStream>();
  // The producer holds the generation, not the stream, which joins it when released.
  stream->startProducer([generation, target = stream.get()](std::stop_token stop) {
    try {
      // Each frame is pushed to the stream as it is produced, and stream shutdown reaches run
      // through the cancellation token.
      run(*generation, [target](const AudioFrame& frame) { target->yield(frame); },
          platform::CancellationToken(std::move(stop)));
      target->finish();
    } catch (...) {
      // Any error, including a cache exhaustion, ends the stream carrying that exception for its
      // reader.
      target->finish(std::current_exception());
    }
  });
  return stream;
}

PocketTtsSynthesizer::SynthesisResult PocketTtsSynthesizer::synthesize(PocketTtsModelStore& store,
                                                                       const std::string& text,
                                                                       const std::string& voice,
                                                                       const SynthesisOptions& options,
                                                                       const platform::CancellationToken& token) {
  // The voice lookup also receives the token, so cancellation can stop the lookup too.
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
  // Post-processing runs on the whole collected buffer, only when deEss is set.
  if (options.deEss) {
    AudioPostProcessor::applyTtsPostProcessing(result.samples, static_cast<float>(PocketTtsConstants::audioSampleRate), -3.0f, false);
  }
  // The WAV bytes are built from the final samples, after any post-processing.
  result.audio = AudioWAV::data(result.samples, static_cast<double>(PocketTtsConstants::audioSampleRate), true);
  driverLogger().info("Audio duration: " +
                      twoDecimals(static_cast<double>(result.samples.size()) /
                                  static_cast<double>(PocketTtsConstants::audioSampleRate)) +
                      "s");
  return result;
}

}  // namespace quenvox::pockettts
